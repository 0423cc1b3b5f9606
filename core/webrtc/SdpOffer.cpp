/*
 * Reads SDP text into an SdpOffer in one pass over its lines and gives up at the first line it
 * cannot accept. Attributes that may stand at session or media level are gathered in two
 * LevelFields, chosen by whether an m= line has gone by, and merged after the last line, where the
 * media value wins. The other attributes go straight into the offer, whose defaults remain when a
 * line is absent. Checks for required fields therefore come last, once both levels are complete.
 */
#include "core/webrtc/SdpOffer.hpp"

#include "core/webrtc/SdpNumber.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

namespace quorvi::webrtc {
namespace {

// Nothing is returned for a character that is no hex digit, so that a bad digit stays distinct
// from the digit 0; 'c' and 'C' both give 12.
std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// RFC 8445's ice-char: ALPHA / DIGIT / "+" / "/".
bool ice_chars(std::string_view text) {
    // An empty text passes this loop, so callers check the length as well.
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// Runs of blanks give no empty fields: "a  b" yields "a" and "b". The fields are views into `text`
// and live only as long as its storage.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const auto blank = text.find(' ');
        if (blank != 0) fields.push_back(text.substr(0, blank));
        // Must come before the remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        if (blank == std::string_view::npos) break;
        text.remove_prefix(blank + 1);
    }
    return fields;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The fields of one level (session or the data-channel section) that may stand at either level.
struct LevelFields {
    // Empty means that the level did not give the attribute, which is what the merge at the end of
    // parsing relies on.
    std::optional<std::string> ufrag, pwd;
    std::optional<CertificateFingerprint> fingerprint;
    std::optional<DtlsSetup> setup;
    bool ice_lite = false;
};

}  // namespace

std::expected<CertificateFingerprint, std::string> parse_fingerprint(std::string_view text) {
    CertificateFingerprint out{};
    // Two digits for each byte and 31 colons make 95 characters. Checking this first keeps the
    // indexes below in range: the last byte reads positions 93 and 94.
    if (text.size() != 32 * 3 - 1) return std::unexpected("SHA-256 fingerprint is not 32 colon-separated bytes");
    for (std::size_t i = 0; i < 32; ++i) {
        const auto hi = hex_digit(text[i * 3]);
        const auto lo = hex_digit(text[i * 3 + 1]);
        // The last byte has no colon after it; testing i < 31 first avoids reading position 95,
        // one past the end.
        if (!hi || !lo || (i < 31 && text[i * 3 + 2] != ':'))
            return std::unexpected("SHA-256 fingerprint is not 32 colon-separated bytes");
        // The shift binds tighter than the |, so "AB" becomes 10 * 16 + 11 = 171.
        out[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
    }
    return out;
}

std::string format_fingerprint(const CertificateFingerprint& fingerprint) {
    std::string out;
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        // A colon goes before each byte but the first, so none trails and parse_fingerprint
        // accepts the result.
        if (i) out += ':';
        out += fmt::format("{:02X}", fingerprint[i]);
    }
    return out;
}

std::expected<SdpOffer, std::string> parse_sdp_offer(std::string_view text) {
    SdpOffer offer;
    LevelFields session, media;
    bool in_media = false, seen_data_section = false, first = true;
    std::optional<std::string> media_error;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        auto line = text.substr(0, newline);
        // The last line may lack a newline; it is handled apart because npos + 1 would wrap to 0
        // and read the same line again without end.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // Lines may end in CRLF or a bare LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
            return std::unexpected(fmt::format("malformed SDP line \"{}\"", line.substr(0, 40)));
        const char kind = line[0];
        const auto value = line.substr(2);
        // Blank lines were skipped above, so this is the first line with content. The flag also
        // tells an empty input apart after the loop.
        if (first) {
            if (kind != 'v' || value != "0") return std::unexpected("SDP does not start with v=0");
            first = false;
            continue;
        }
        if (kind == 'm') {
            in_media = true;
            // "application <port> UDP/DTLS/SCTP webrtc-datachannel" (RFC 8841), or the older
            // "application <port> DTLS/SCTP <sctp port>" that aiortc still writes.
            const auto fields = split_fields(value);
            const bool current = fields.size() == 4 && fields[0] == "application" &&
                                 (fields[2] == "UDP/DTLS/SCTP" || fields[2] == "TCP/DTLS/SCTP") &&
                                 fields[3] == "webrtc-datachannel";
            const bool legacy = fields.size() == 4 && fields[0] == "application" && fields[2] == "DTLS/SCTP";
            if (current || legacy) {
                // With a second section refused here and other kinds below, `media` holds the
                // attributes of a single section.
                if (seen_data_section) return std::unexpected("more than one data-channel section");
                seen_data_section = true;
                // The older form carries the SCTP port in the media line itself; a later
                // a=sctp-port line would replace it.
                if (legacy) {
                    const auto port = parse_sdp_number<std::uint16_t>(fields[3]);
                    if (!port || *port == 0) return std::unexpected("malformed SCTP port in the media line");
                    offer.sctp_port = *port;
                }
            } else {
                return std::unexpected(fmt::format("unsupported media section \"{}\"", value.substr(0, 40)));
            }
            continue;
        }
        if (kind != 'a') continue;
        auto& level = in_media ? media : session;
        const auto colon = value.find(':');
        const auto name = value.substr(0, colon);
        // A flag such as "ice-lite" has no colon: substr with npos then makes the whole value the
        // name, and the argument stays empty.
        const auto arg = colon == std::string_view::npos ? std::string_view() : trim(value.substr(colon + 1));
        if (name == "ice-ufrag") {
            if (arg.size() < 4 || arg.size() > 256 || !ice_chars(arg)) return std::unexpected("malformed ice-ufrag");
            level.ufrag = std::string(arg);
        } else if (name == "ice-pwd") {
            if (arg.size() < 22 || arg.size() > 256 || !ice_chars(arg)) return std::unexpected("malformed ice-pwd");
            level.pwd = std::string(arg);
        } else if (name == "ice-lite") {
            level.ice_lite = true;
        } else if (name == "fingerprint") {
            const auto blank = arg.find(' ');
            if (blank == std::string_view::npos) return std::unexpected("malformed fingerprint attribute");
            const auto hash = arg.substr(0, blank);
            // Fingerprints with another hash are passed over, so an offer may list several as long
            // as one is SHA-256.
            if (hash == "sha-256" || hash == "SHA-256") {
                auto parsed = parse_fingerprint(trim(arg.substr(blank + 1)));
                if (!parsed) return std::unexpected(parsed.error());
                level.fingerprint = *parsed;
            }
        } else if (name == "setup") {
            if (arg == "actpass") level.setup = DtlsSetup::ActPass;
            else if (arg == "active") level.setup = DtlsSetup::Active;
            else if (arg == "passive") level.setup = DtlsSetup::Passive;
            else return std::unexpected(fmt::format("unsupported setup \"{}\"", arg.substr(0, 20)));
        } else if (name == "group" && arg.starts_with("BUNDLE")) {
            offer.bundle = true;
        } else if (in_media && name == "mid") {
            if (arg.empty() || arg.size() > 32) return std::unexpected("malformed mid");
            offer.mid = std::string(arg);
        } else if (in_media && name == "sctp-port") {
            const auto port = parse_sdp_number<std::uint16_t>(arg);
            if (!port || *port == 0) return std::unexpected("malformed sctp-port");
            offer.sctp_port = *port;
        } else if (in_media && name == "max-message-size") {
            const auto size = parse_sdp_number<std::uint32_t>(arg);
            // Zero is accepted here, unlike for the ports: in SDP it means that the peer takes
            // messages of any size.
            if (!size) return std::unexpected("malformed max-message-size");
            offer.max_message_size = *size;
        } else if (in_media && name == "candidate") {
            // Candidates this side cannot use (TCP, mDNS names) are skipped, not errors.
            if (auto candidate = parse_ice_candidate(arg)) offer.candidates.push_back(*std::move(candidate));
        }
    }
    if (first) return std::unexpected("empty SDP");
    if (!seen_data_section) return std::unexpected("offer has no data-channel section");
    // A plain flag cannot show that it was absent, so either level is enough to set it.
    offer.ice_lite = session.ice_lite || media.ice_lite;
    // Each field falls back to the session level separately. These two copies are not const so
    // that their strings can be moved into the offer below.
    auto ufrag = media.ufrag ? media.ufrag : session.ufrag;
    auto pwd = media.pwd ? media.pwd : session.pwd;
    const auto fingerprint = media.fingerprint ? media.fingerprint : session.fingerprint;
    if (!ufrag) return std::unexpected("offer has no ice-ufrag");
    if (!pwd) return std::unexpected("offer has no ice-pwd");
    if (!fingerprint) return std::unexpected("offer has no sha-256 fingerprint");
    offer.ice_ufrag = *std::move(ufrag);
    offer.ice_pwd = *std::move(pwd);
    offer.fingerprint = *fingerprint;
    // An offer without a setup line at either level counts as actpass, leaving the DTLS role open.
    offer.setup = media.setup.value_or(session.setup.value_or(DtlsSetup::ActPass));
    return offer;
}

}  // namespace quorvi::webrtc
