/*
 * Turns DNS datagrams into Message values and back. parse_message walks the bytes with a Reader:
 * header, questions, then the three record sections through parse_record and parse_rdata, and the
 * first error ends the parse with its text. write_message sends the same layout through a Writer,
 * which remembers where name suffixes were written so that later names can point at them. Reader
 * and Writer each carry one position or buffer through all steps, so fields have to be handled in
 * wire order. A failed step leaves that state half advanced, and the whole message is given up.
 */
#include "core/discovery/DnsMessage.hpp"

#include <fmt/format.h>

#include <map>

namespace quorvi::discovery::dns {
namespace {

using Error = std::unexpected<std::string>;

// Cursor over the whole message rather than one record, because compression pointers are offsets
// from the message's first byte. It does not own the bytes, which have to outlive it. The
// fixed-size readers return false when too few bytes remain; u32 may by then have consumed its
// first half.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

    bool u8(std::uint8_t& out) {
        if (remaining() < 1) return false;
        out = bytes_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& out) {
        if (remaining() < 2) return false;
        // Network byte order, high byte first: 0x14 0xE9 gives 0x14E9, which is 5353.
        out = static_cast<std::uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& out) {
        std::uint16_t hi = 0;
        std::uint16_t lo = 0;
        if (!u16(hi) || !u16(lo)) return false;
        out = (std::uint32_t{hi} << 16) | lo;
        return true;
    }
    // Hands out a view into the message, not a copy, so callers that keep the data copy it. Taking
    // zero bytes succeeds even at the very end.
    bool take(std::size_t n, std::span<const std::uint8_t>& out) {
        if (remaining() < n) return false;
        out = bytes_.subspan(pos_, n);
        pos_ += n;
        return true;
    }

    // Reads a possibly compressed name at the current position. A pointer must point strictly
    // before the label sequence it continues, so every jump goes backwards and no loop can form;
    // the number of jumps is bounded as well.
    std::expected<Name, std::string> name() {
        Name out;
        // `at` follows the labels and the jumps, while pos_ waits until it is known where the name
        // ends in its original place.
        std::size_t at = pos_;
        std::size_t sequence_start = pos_;
        bool jumped = false;
        int jumps = 0;
        // Starts at 1 for the final zero byte, so the count means the same as Name::wire_length.
        std::size_t wire = 1;
        for (;;) {
            if (at >= bytes_.size()) return Error("name runs past the end of the message");
            const std::uint8_t len = bytes_[at];
            if ((len & 0xC0) == 0xC0) {
                if (at + 1 >= bytes_.size()) return Error("truncated compression pointer");
                // The low six bits of the first byte and all of the second form the offset: 0xC0
                // 0x0C gives 12, the first byte after the header.
                const std::size_t target = (std::size_t{len & 0x3Fu} << 8) | bytes_[at + 1];
                if (target >= sequence_start) return Error("compression pointer does not point backwards");
                if (++jumps > kMaxPointerJumps) return Error("too many compression pointers");
                // A pointer ends the name in its original place, so reading resumes right after
                // the first one. Later pointers lie elsewhere in the message and must not move
                // pos_ again.
                if (!jumped) pos_ = at + 2;
                jumped = true;
                at = target;
                sequence_start = target;
                continue;
            }
            // The top bits 01 and 10 mark neither a length nor a pointer. Past this check len is
            // at most 63.
            if ((len & 0xC0) != 0) return Error(fmt::format("unsupported label type {:#04x}", len));
            if (len == 0) {
                if (!jumped) pos_ = at + 1;
                return out;
            }
            if (at + 1 + len > bytes_.size()) return Error("label runs past the end of the message");
            wire += 1 + len;
            if (wire > kMaxNameLength) return Error("name longer than 255 bytes");
            out.labels.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at + 1), len);
            at += 1 + len;
        }
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Reads one record's data, starting at its first byte. The caller has already checked that
// rdlength fits the message, but a name in the data can still run on past the record, which is why
// PTR and SRV go through finish.
std::expected<RecordData, std::string> parse_rdata(Reader& r, std::uint16_t rtype, std::size_t rdlength) {
    const std::size_t end = r.position() + rdlength;
    // A name stops where its own bytes say, which may be before or after the record's end.
    // Demanding the exact end keeps the next record from being read at a wrong offset.
    auto finish = [&](RecordData data) -> std::expected<RecordData, std::string> {
        if (r.position() != end) return Error(fmt::format("record data of type {} has a wrong length", rtype));
        return data;
    };
    std::span<const std::uint8_t> raw;
    switch (rtype) {
    case type::A: {
        if (rdlength != 4 || !r.take(4, raw)) return Error("A record is not 4 bytes");
        AData a;
        std::copy(raw.begin(), raw.end(), a.address.begin());
        return a;
    }
    case type::AAAA: {
        if (rdlength != 16 || !r.take(16, raw)) return Error("AAAA record is not 16 bytes");
        AaaaData a;
        std::copy(raw.begin(), raw.end(), a.address.begin());
        return a;
    }
    case type::PTR: {
        auto target = r.name();
        if (!target) return Error(target.error());
        return finish(PtrData{std::move(*target)});
    }
    case type::SRV: {
        SrvData s;
        // Seven bytes are the three 16-bit fields and the single zero byte of a root target.
        if (rdlength < 7 || !r.u16(s.priority) || !r.u16(s.weight) || !r.u16(s.port)) {
            return Error("SRV record too short");
        }
        auto target = r.name();
        if (!target) return Error(target.error());
        s.target = std::move(*target);
        return finish(std::move(s));
    }
    case type::TXT: {
        TxtData t;
        // An empty record gives no strings, and a zero length byte gives an empty string. A string
        // may end exactly at the record's end: with rdlength 4, a first length byte of 3 fits and
        // 4 is refused.
        while (r.position() < end) {
            std::uint8_t len = 0;
            if (!r.u8(len) || r.position() + len > end || !r.take(len, raw)) {
                return Error("TXT string runs past its record");
            }
            t.strings.emplace_back(reinterpret_cast<const char*>(raw.data()), raw.size());
        }
        return t;
    }
    default:
        // A type without a case above, such as NSEC, must not fail the message, since the records
        // around it may be the ones wanted.
        if (!r.take(rdlength, raw)) return Error("record data runs past the end of the message");
        return RawData{{raw.begin(), raw.end()}};
    }
}

std::expected<Record, std::string> parse_record(Reader& r) {
    Record rec;
    auto name = r.name();
    if (!name) return Error(name.error());
    rec.name = std::move(*name);
    std::uint16_t rclass = 0;
    std::uint16_t rdlength = 0;
    if (!r.u16(rec.type) || !r.u16(rclass) || !r.u32(rec.ttl) || !r.u16(rdlength)) {
        return Error("truncated resource record");
    }
    // The top bit of the class field is the cache-flush flag: 0x8001 is read as class 1 with
    // cache_flush set.
    rec.cache_flush = (rclass & 0x8000) != 0;
    rec.rclass = rclass & 0x7FFF;
    // Has to come before parse_rdata, which computes the end of the data from rdlength.
    if (rdlength > r.remaining()) return Error("record data runs past the end of the message");
    auto data = parse_rdata(r, rec.type, rdlength);
    if (!data) return Error(data.error());
    rec.data = std::move(*data);
    return rec;
}

// Output buffer together with the offsets at which name suffixes start. The offsets count from the
// start of the buffer, so the header must go through the same Writer before the first name. When
// name returns false, part of the name may already be in the buffer, which is then unusable.
class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
    }
    std::size_t size() const { return out_.size(); }
    // Overwrites two bytes written earlier; both have to lie inside the buffer already.
    void patch_u16(std::size_t at, std::uint16_t v) {
        out_[at] = static_cast<std::uint8_t>(v >> 8);
        out_[at + 1] = static_cast<std::uint8_t>(v);
    }

    // Writes a name, pointing at an earlier copy of the longest suffix already written. Suffixes
    // are matched byte for byte, so the letter case of every name survives.
    bool name(const Name& name) {
        if (name.wire_length() > kMaxNameLength) return false;
        for (std::size_t i = 0; i < name.labels.size(); ++i) {
            // Tries the longest suffix first. With "_quorvi._udp.local." written at offset 12,
            // "_udp.local." is remembered at 20 and "local." at 25. A later
            // "x._quorvi._udp.local." becomes the label "x" and the pointer 0xC00C.
            const std::string key = suffix_key(name, i);
            if (const auto it = suffixes_.find(key); it != suffixes_.end()) {
                u16(static_cast<std::uint16_t>(0xC000 | it->second));
                return true;
            }
            // A pointer has fourteen bits for its offset, so a suffix that starts too far on is
            // not remembered, and later names spell it out again.
            if (out_.size() < 0x3FFF) suffixes_.emplace(key, static_cast<std::uint16_t>(out_.size()));
            const auto& label = name.labels[i];
            // An empty label would write a zero byte and end the name early; a length over 63
            // would run into the bits that mark a pointer.
            if (label.empty() || label.size() > kMaxLabelLength) return false;
            u8(static_cast<std::uint8_t>(label.size()));
            bytes(label.data(), label.size());
        }
        u8(0);
        return true;
    }

    // Moves the buffer out, so this is the last call on a writer: the remembered offsets no longer
    // match anything afterwards.
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    // Each label is preceded by its length, so a dot inside a label cannot make two names look
    // alike: the single label "a.b" and the labels "a" and "b" give different keys.
    static std::string suffix_key(const Name& name, std::size_t from) {
        std::string key;
        for (std::size_t i = from; i < name.labels.size(); ++i) {
            key += static_cast<char>(name.labels[i].size());
            key += name.labels[i];
        }
        return key;
    }

    std::vector<std::uint8_t> out_;
    std::map<std::string, std::uint16_t> suffixes_;
};

// The variant alternative decides which bytes are written; the record's type number is not
// consulted, so whoever builds the record keeps the two in agreement.
bool write_rdata(Writer& w, const RecordData& data) {
    return std::visit(
        [&](const auto& d) -> bool {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, AData> || std::is_same_v<T, AaaaData>) {
                w.bytes(d.address.data(), d.address.size());
                return true;
            } else if constexpr (std::is_same_v<T, PtrData>) {
                return w.name(d.target);
            } else if constexpr (std::is_same_v<T, SrvData>) {
                w.u16(d.priority);
                w.u16(d.weight);
                w.u16(d.port);
                return w.name(d.target);
            } else if constexpr (std::is_same_v<T, TxtData>) {
                for (const auto& s : d.strings) {
                    if (s.size() > 255) return false;
                    w.u8(static_cast<std::uint8_t>(s.size()));
                    w.bytes(s.data(), s.size());
                }
                return true;
            } else {
                w.bytes(d.bytes.data(), d.bytes.size());
                return true;
            }
        },
        data);
}

bool write_record(Writer& w, const Record& rec) {
    if (!w.name(rec.name)) return false;
    w.u16(rec.type);
    w.u16(static_cast<std::uint16_t>((rec.rclass & 0x7FFF) | (rec.cache_flush ? 0x8000 : 0)));
    w.u32(rec.ttl);
    const std::size_t length_at = w.size();
    // Placeholder, because the length is unknown until compression has settled how long the names
    // become. If it sits at offset 40 and the data ends at 46, the length patched in is 46 - 40 -
    // 2 = 4.
    w.u16(0);
    if (!write_rdata(w, rec.data)) return false;
    const std::size_t length = w.size() - length_at - 2;
    if (length > 0xFFFF) return false;
    w.patch_u16(length_at, static_cast<std::uint16_t>(length));
    return true;
}

}  // namespace

std::expected<Message, std::string> parse_message(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxMessageSize) return Error("message larger than 9000 bytes");
    Reader r(bytes);
    Message m;
    // In header order: questions, answers, authorities, additionals. The record loop below relies
    // on this when it pairs section s with counts[s + 1].
    std::uint16_t counts[4] = {};
    if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(counts[0]) || !r.u16(counts[1]) || !r.u16(counts[2]) ||
        !r.u16(counts[3])) {
        return Error("message shorter than its header");
    }
    // A question takes at least 5 bytes and a record at least 11: counts the remaining bytes
    // cannot hold are refused before anything is read.
    const std::size_t least = std::size_t{counts[0]} * 5 +
                              (std::size_t{counts[1]} + counts[2] + counts[3]) * 11;
    // One question and two records, for example, need at least 5 + 2 * 11 = 27 bytes after the
    // header.
    if (least > r.remaining()) return Error("section counts exceed the message");
    for (unsigned i = 0; i < counts[0]; ++i) {
        Question q;
        auto name = r.name();
        if (!name) return Error(name.error());
        q.name = std::move(*name);
        std::uint16_t qclass = 0;
        if (!r.u16(q.type) || !r.u16(qclass)) return Error("truncated question");
        q.unicast_response = (qclass & 0x8000) != 0;
        q.qclass = qclass & 0x7FFF;
        m.questions.push_back(std::move(q));
    }
    std::vector<Record>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
    for (int s = 0; s < 3; ++s) {
        for (unsigned i = 0; i < counts[s + 1]; ++i) {
            auto rec = parse_record(r);
            if (!rec) return Error(rec.error());
            sections[s]->push_back(std::move(*rec));
        }
    }
    // Bytes left over after the last counted record are ignored.
    return m;
}

std::expected<std::vector<std::uint8_t>, std::string> write_message(const Message& m) {
    // The header holds each count in 16 bits, so a larger section would wrap in the casts below.
    if (m.questions.size() > 0xFFFF || m.answers.size() > 0xFFFF || m.authorities.size() > 0xFFFF ||
        m.additionals.size() > 0xFFFF) {
        return Error("too many entries in a section");
    }
    Writer w;
    w.u16(m.id);
    w.u16(m.flags);
    w.u16(static_cast<std::uint16_t>(m.questions.size()));
    w.u16(static_cast<std::uint16_t>(m.answers.size()));
    w.u16(static_cast<std::uint16_t>(m.authorities.size()));
    w.u16(static_cast<std::uint16_t>(m.additionals.size()));
    for (const auto& q : m.questions) {
        if (!w.name(q.name)) return Error(fmt::format("cannot write the name {}", q.name.to_string()));
        w.u16(q.type);
        w.u16(static_cast<std::uint16_t>((q.qclass & 0x7FFF) | (q.unicast_response ? 0x8000 : 0)));
        // Checked after each entry, so the buffer passes the limit by at most one entry before
        // writing stops.
        if (w.size() > kMaxMessageSize) return Error("message larger than 9000 bytes");
    }
    // The sections have to follow in the order of the header's counts, since nothing else on the
    // wire separates them.
    for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
        for (const auto& rec : *section) {
            if (!write_record(w, rec)) return Error(fmt::format("cannot write a record of {}", rec.name.to_string()));
            if (w.size() > kMaxMessageSize) return Error("message larger than 9000 bytes");
        }
    }
    return w.take();
}

}  // namespace quorvi::discovery::dns
