/*
 * Keeps the device records in memory and carries each change through one path: a public method
 * edits devices_, then persist() sorts, brings the credential items into line, writes file and
 * mirror, and notifies the observers. load() runs once from the constructor and rebuilds the same
 * state from file or mirror plus the credential store. sanitizedTargets_ runs parallel to
 * devices_, so both must change together before a lookup by index. Since persist() reorders the
 * records, no index or reference into devices_ outlives it; methods find their record again by id.
 * Online states live only in memory and have their own notification.
 */
#include "app/devicebook/DeviceBookStore.hpp"

#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/l10n/L10n.hpp"
#include "app/support/AtomicFile.hpp"
#include "app/support/JsonStrict.hpp"
#include "app/support/JsonWriter.hpp"
#include "app/support/XdgPaths.hpp"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <numeric>

namespace quorvi::app {
namespace {

constexpr std::string_view kCategory = "DEVICES";
// Far beyond any real book; a larger file is not read.
constexpr std::size_t kMaxFileBytes = 16u << 20;
// The array, its objects, and a value that should not nest at all.
constexpr std::size_t kMaxDepth = 3;

// A fixed set instead of std::isspace, which depends on the locale and is undefined for negative
// char values.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool startsWith(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

std::string trimmedAscii(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Trimmed of white space and line breaks in the Unicode sense.
std::string trimmed(std::string_view text) {
    // Pure ASCII, the usual case, is trimmed without a round trip through UTF-16.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return trimmedAscii(text);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

// The stamp becomes part of a file name, so it has no colons or blanks.
std::string utcStamp(WallTime now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// The whole file, or nothing when it is missing, unreadable or too large (`tooLarge` set).
std::optional<std::string> readWholeFile(const std::filesystem::path& file, bool& tooLarge) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[64 * 1024];
    // The last read usually comes up short and fails, but gcount() still tells how many bytes it
    // got, and they are appended. The size test ends the loop at most one chunk past the limit, so
    // a huge file is never held in memory.
    while (text.size() <= kMaxFileBytes && (in.read(chunk, sizeof chunk) || in.gcount() > 0))
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Reaching the end sets only eof and fail; bad means a real read error, and a partly read book
    // must not pass for a whole one.
    if (in.bad()) return std::nullopt;
    tooLarge = text.size() > kMaxFileBytes;
    if (tooLarge) return std::nullopt;
    return text;
}

// A record counts only when each of the listed keys decodes; the chain stops at the first that
// does not. That includes "savedPassword", so encode() has to go on writing that key although its
// value is empty.
std::optional<ManagedRemoteDevice> decodeRecord(const json::Json& value) {
    if (!value.is_object()) return std::nullopt;
    ManagedRemoteDevice d;
    const bool ok = json::required(value, "id", d.id) && json::required(value, "alias", d.alias) &&
                    json::required(value, "target", d.target) && json::required(value, "port", d.port) &&
                    json::required(value, "savedPassword", d.savedPassword) &&
                    json::required(value, "groupTag", d.groupTag) && json::required(value, "isFavorite", d.isFavorite) &&
                    json::required(value, "remoteDeviceID", d.remoteDeviceID) &&
                    json::required(value, "deviceCode", d.deviceCode) && json::required(value, "notes", d.notes) &&
                    json::required(value, "lastConnectedMs", d.lastConnectedMs);
    if (!ok) return std::nullopt;
    return d;
}

// The collator of the interface language, made once per language.
const QCollator& collatorForInterface() {
    // The slots live as long as the process, so the returned reference stays valid after a
    // language change, which merely selects another slot.
    static std::array<std::optional<QCollator>, kResolvedLanguageCount> collators;
    const ResolvedLanguage language = L10n::current();
    std::optional<QCollator>& slot = collators[static_cast<std::size_t>(language)];
    if (!slot) {
        const std::string_view code = rawValue(language);
        slot.emplace(QLocale(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()))));
        slot->setCaseSensitivity(Qt::CaseSensitive);
        slot->setNumericMode(false);
    }
    return *slot;
}

// The numeric characters of a text, in order, in UTF-8.
std::string numericCharacters(std::string_view text) {
    std::string digits;
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        for (char c : text)
            if (c >= '0' && c <= '9') digits.push_back(c);
        return digits;
    }
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Going through whole code points keeps digits outside the basic plane from being split into
    // surrogates. The characters are copied as they are, not turned into ASCII digits.
    for (const char32_t cp : wide.toUcs4())
        if (QChar::isNumber(cp)) digits += QString::fromUcs4(&cp, 1).toStdString();
    return digits;
}

// The number of code points of a UTF-8 text.
std::size_t codePoints(std::string_view text) {
    // Counts the bytes that are not continuation bytes (10xxxxxx). A two-byte character such as C3
    // A9 counts once, because A9 & C0 is 80.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Code points, not bytes: nine digits of a non-Latin script take more than nine bytes.
bool hasNineCharacters(std::string_view text) { return codePoints(text) == 9; }

}  // namespace

// "123-456 789" gives "123456789"; "12345678" gives nothing because it has eight digits, and
// "host123456789" nothing because of its letters.
std::string extractNineDigitCode(std::string_view text) {
    const std::string t = trimmed(text);
    if (t.empty()) return {};
    const QString wide = QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    // Inside the text only the plain blank and "-" may separate digits; a tab there rejects it.
    for (const char32_t cp : wide.toUcs4())
        if (!QChar::isNumber(cp) && cp != U' ' && cp != U'-') return {};
    std::string digits = numericCharacters(t);
    return hasNineCharacters(digits) ? digits : std::string();
}

// The tests run from the most specific form to the plain address, which is what remains when
// neither a code nor a connection string fits.
std::string formattedTarget(const ManagedRemoteDevice& device) {
    const std::string t = trimmed(device.target);
    // Unlike extractNineDigitCode(), this takes ASCII digits only and any number of them, so a
    // partial code is also shown grouped.
    const bool codeLike = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ' ' || c == '-';
    });
    // At least one digit is required, so a text of dashes alone is not taken for a code.
    if (codeLike && std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::string digits;
        for (char c : t)
            if (c >= '0' && c <= '9') digits.push_back(c);
        return formatInput(digits);
    }
    if (t.starts_with("quorvi://")) {
        // The code comes from the record, not from the connection string, and is shown only when
        // it is complete.
        if (hasNineCharacters(device.deviceCode))
            return L10n::f("device.ticket_with_code", formatInput(device.deviceCode));
        return std::string(L10n::t("device.ticket_only"));
    }
    // Port 5000 on "host" gives "host:5000"; the default port gives just "host".
    if (device.port == DeviceBookStore::kDefaultPort) return t;
    return t + ":" + std::to_string(device.port);
}

// Falls back to the working directory when no data home can be determined.
std::filesystem::path DeviceBookStore::defaultFile() {
    const auto data = xdg::dataHome();
    return (data ? *data : std::filesystem::path(".")) / "quorvi" / "device_book.json";
}

// The services hold references, so settings, vault, logger and clock must outlive the store.
// load() may already write the book, but no observer can be registered at that point.
DeviceBookStore::DeviceBookStore(DeviceBookStoreServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    load();
}

// Compares with the thread this QObject belongs to. Q_ASSERT vanishes in release builds, so
// callers cannot rely on it there.
void DeviceBookStore::assertMainThread() const { Q_ASSERT(QThread::currentThread() == thread()); }

std::uint64_t DeviceBookStore::nowMs() const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock.now().time_since_epoch()).count();
    // A clock set before the epoch gives 0; a plain cast would wrap to a huge value and sort the
    // device as the most recent.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Sorts a list of indices instead of the records, so each alias is converted to UTF-16 once and
// not at every comparison, and the records move only once at the end.
void DeviceBookStore::sortDevices(std::vector<ManagedRemoteDevice>& devices) {
    if (devices.size() < 2) return;
    const QCollator& collator = collatorForInterface();
    std::vector<QString> aliases;
    aliases.reserve(devices.size());
    for (const ManagedRemoteDevice& d : devices)
        aliases.push_back(QString::fromUtf8(d.alias.data(), static_cast<qsizetype>(d.alias.size())));
    std::vector<std::size_t> order(devices.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const ManagedRemoteDevice& x = devices[a];
        const ManagedRemoteDevice& y = devices[b];
        if (x.isFavorite != y.isFavorite) return x.isFavorite;
        if (x.lastConnectedMs != y.lastConnectedMs) return x.lastConnectedMs > y.lastConnectedMs;
        // The indices still refer to the unsorted vector, so aliases[a] belongs to devices[a]
        // throughout the sort.
        return collator.compare(aliases[a], aliases[b]) < 0;
    });
    std::vector<ManagedRemoteDevice> sorted;
    sorted.reserve(devices.size());
    // order holds each index exactly once, so no record is moved from twice. With order {2, 0, 1}
    // the third record comes first.
    for (std::size_t i : order) sorted.push_back(std::move(devices[i]));
    devices = std::move(sorted);
}

// An empty book still gives an array, "[]". An empty string therefore means that the writer
// failed, and persist() relies on that difference.
std::string DeviceBookStore::encode(const std::vector<ManagedRemoteDevice>& devices) {
    json::JsonWriter out;
    out.beginArray();
    for (const ManagedRemoteDevice& d : devices) {
        out.beginObject()
            .key("id").string(d.id)
            .key("alias").string(d.alias)
            .key("target").string(d.target)
            .key("port").unsignedNumber(d.port)
            .key("savedPassword").string("")
            .key("groupTag").string(d.groupTag)
            .key("isFavorite").boolean(d.isFavorite)
            .key("remoteDeviceID").string(d.remoteDeviceID)
            .key("deviceCode").string(d.deviceCode)
            .key("notes").string(d.notes)
            .key("lastConnectedMs").unsignedNumber(d.lastConnectedMs)
            .endObject();
    }
    out.endArray();
    return out.finish().value_or(std::string());
}

// Nothing means the text is unusable as a book, which lets load() try the mirror. A result with
// `whole` false still carries the good records.
std::optional<DeviceBookStore::Decoded> DeviceBookStore::decode(std::string_view text, std::string_view source) {
    const std::optional<json::Json> parsed = json::parse(text, kMaxDepth);
    if (!parsed || !parsed->is_array()) {
        services_.logger.warn(kCategory, std::string("The device book ") + std::string(source) +
                                             " is not a JSON array of records; it is not used");
        return std::nullopt;
    }
    Decoded out;
    out.whole = true;
    out.devices.reserve(parsed->size());
    std::size_t position = 0;
    for (const json::Json& element : *parsed) {
        if (auto device = decodeRecord(element)) {
            out.devices.push_back(std::move(*device));
        } else {
            out.whole = false;
            services_.logger.warn(kCategory, "Device book " + std::string(source) + ": record " +
                                                 std::to_string(position) + " is malformed and was skipped");
        }
        // Skipped elements count too, so the number in the warning is the element's zero-based
        // place in the array.
        ++position;
    }
    return out;
}

// The steps build on each other: the records first, then the credential of each, then the
// sanitized targets in the sorted order, and last a write if a password was found in clear.
void DeviceBookStore::load() {
    std::optional<Decoded> decoded;
    bool tooLarge = false;
    const std::optional<std::string> text = readWholeFile(services_.file, tooLarge);
    std::error_code error;
    // Tells a file that exists but cannot be read from one that is missing. The overload with an
    // error code does not throw.
    const bool fileExists = std::filesystem::exists(services_.file, error);
    if (text) decoded = decode(*text, services_.file.string());
    if (tooLarge)
        services_.logger.warn(kCategory, "The device book " + services_.file.string() + " is larger than " +
                                             std::to_string(kMaxFileBytes) + " bytes; it is not used");
    // A missing file needs no setting aside; one that is unreadable, too large, no array or partly
    // malformed does.
    fileNeedsSettingAside_ = fileExists && (!decoded || !decoded->whole);
    // The mirror is used only when the file gave no book at all. It does not fill in single
    // records that were skipped from the file.
    if (!decoded) {
        if (const auto mirror = services_.settings.stringValue(kMirrorKey))
            decoded = decode(*mirror, std::string("setting ") + kMirrorKey);
    }
    if (decoded) {
        devices_ = std::move(decoded->devices);
        sortDevices(devices_);
    }
    bool clearPasswords = false;
    for (ManagedRemoteDevice& d : devices_) {
        const platform::CredentialRead read = services_.passwords.read(passwordAccount(d.id));
        // A password in clear wins over the stored one. heldSecrets_ still notes what the store
        // has, so persist() sees the difference and replaces the item.
        const bool inClear = !d.savedPassword.empty();
        clearPasswords = clearPasswords || inClear;
        if (const auto* found = std::get_if<platform::CredentialFound>(&read)) {
            heldSecrets_[d.id] = found->secret;
            if (!inClear) d.savedPassword = found->secret;
        } else if (std::holds_alternative<platform::CredentialNotFound>(read)) {
            // An empty string means "known to have no item", in contrast to the nullopt below,
            // which means "could not be read".
            heldSecrets_[d.id] = std::string();
        } else {
            heldSecrets_[d.id] = std::nullopt;
            // Marks the empty password as not meaningful, so that persist() does not take it for a
            // wish to remove the item.
            if (!inClear) unknownPasswords_.insert(d.id);
        }
    }
    sanitizedTargets_.clear();
    for (const ManagedRemoteDevice& d : devices_) sanitizedTargets_.push_back(sanitizeForUse(d.target));
    // Passwords in clear move into the credential store and leave the file and the mirror.
    if (clearPasswords) persist();
}

// Called after each change of devices_. Sorting comes first, because the sanitized targets are
// rebuilt in the new order and the file records it; observers hear of the change last, when
// memory, file and mirror have been dealt with.
void DeviceBookStore::persist() {
    sortDevices(devices_);
    sanitizedTargets_.clear();
    sanitizedTargets_.reserve(devices_.size());
    for (const ManagedRemoteDevice& d : devices_) sanitizedTargets_.push_back(sanitizeForUse(d.target));

    for (const ManagedRemoteDevice& d : devices_) {
        if (unknownPasswords_.contains(d.id) && d.savedPassword.empty()) continue;  // kept until read again
        // An existing entry is left alone; an id without one starts as unknown.
        auto [held, fresh] = heldSecrets_.try_emplace(d.id, std::nullopt);
        if (!d.savedPassword.empty()) {
            // An unknown secret compares unequal to any password, so it is stored as well. Equal
            // ones are skipped, which spares the credential store a write at each change of the
            // book.
            if (held->second != d.savedPassword) {
                // A refused store keeps the password in memory for the run.
                services_.passwords.store(passwordAccount(d.id), d.savedPassword);
                held->second = d.savedPassword;
            }
        } else if (!held->second || !held->second->empty()) {
            // The item is noted as gone only when the removal succeeded; otherwise the next
            // persist() tries again.
            if (services_.passwords.remove(passwordAccount(d.id))) held->second = std::string();
        }
    }

    const std::string bytes = encode(devices_);
    // If encoding failed, the file and the mirror keep their earlier content.
    if (!bytes.empty()) {
        if (fileNeedsSettingAside_) {
            const std::filesystem::path aside =
                services_.file.string() + ".corrupt-" + utcStamp(services_.clock.now());
            std::error_code error;
            // Must come before the write, which would otherwise replace the only copy of the
            // records that did not decode.
            std::filesystem::rename(services_.file, aside, error);
            if (!error) {
                // The old file may contain passwords in clear, so only its owner may read it.
                std::filesystem::permissions(aside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                             error);
                services_.logger.warn(kCategory, "The device book that did not load whole was kept as " + aside.string());
            }
            fileNeedsSettingAside_ = false;
        }
        if (!writeFileAtomically(services_.file, bytes))
            services_.logger.warn(kCategory, "The device book could not be written to " + services_.file.string());
        // Written even when the file could not be, so the mirror carries the current book in
        // either case.
        services_.settings.set(kMirrorKey, bytes);
    }
    changedDevices();
}

void DeviceBookStore::changedDevices() { observers_.notify(DeviceBookChange::devices); }

// The predicate receives the index besides the record, so that it can look into sanitizedTargets_.
// When several match, the first in the book's order wins.
template <typename Match>
std::optional<std::size_t> DeviceBookStore::firstWhere(Match match) const {
    for (std::size_t i = 0; i < devices_.size(); ++i)
        if (match(i, devices_[i])) return i;
    return std::nullopt;
}

// `target` must already be sanitized, as it is compared with the sanitized form of each record.
std::optional<std::size_t> DeviceBookStore::findByTarget(const std::string& target, const std::string& code) const {
    return firstWhere([&](std::size_t i, const ManagedRemoteDevice& d) {
        // Without the test for an empty code, a lookup by address would match the first device
        // that has no code.
        return sanitizedTargets_[i] == target || (!code.empty() && d.deviceCode == code);
    });
}

// For a target that is not a nine-digit code, the extracted code is empty and only the targets are
// compared.
std::optional<SavedDeviceMatch> DeviceBookStore::findMatchingDevice(const std::string& target) {
    assertMainThread();
    const std::string s = sanitizeForUse(target);
    if (s.empty()) return std::nullopt;
    const auto index = findByTarget(s, extractNineDigitCode(s));
    if (!index) return std::nullopt;
    return SavedDeviceMatch{devices_[*index].id, devices_[*index].savedPassword};
}

// Looks for the record by id, then by target or code, and adds a new one if neither is found. An
// id that is no longer in the book falls through to the second step. An edit by id replaces the
// password and the group, while a match by target keeps the present ones where the update leaves
// them empty.
ManagedRemoteDevice DeviceBookStore::addOrUpdateDevice(const ManagedDeviceUpdate& update) {
    assertMainThread();
    const std::string s = sanitizeForUse(update.target);
    const std::string c = extractNineDigitCode(s);
    const std::string a = trimmed(update.alias);
    std::string id;
    std::optional<std::size_t> byID;
    if (update.id) byID = firstWhere([&](std::size_t, const ManagedRemoteDevice& d) { return d.id == *update.id; });
    if (byID) {
        ManagedRemoteDevice& d = devices_[*byID];
        if (!a.empty()) d.alias = a;
        d.target = s;
        d.port = update.port;
        // Taken over even when empty: with the password then marked as known, persist() removes
        // its credential item.
        d.savedPassword = update.savedPassword;
        passwordKnown(d.id);
        d.groupTag = update.groupTag.empty() ? kDefaultGroupTag : update.groupTag;
        d.isFavorite = update.isFavorite;
        d.notes = update.notes;
        // A target that holds no code, such as an address, does not wipe the code learned before.
        if (!c.empty()) d.deviceCode = c;
        id = d.id;
    } else if (const auto byTarget = findByTarget(s, c)) {
        ManagedRemoteDevice& d = devices_[*byTarget];
        if (!a.empty()) d.alias = a;
        d.target = s;
        d.port = update.port;
        // Here an empty password means "not given", so the saved one stays, and so does its
        // unknown state if it could not be read.
        if (!update.savedPassword.empty()) {
            d.savedPassword = update.savedPassword;
            passwordKnown(d.id);
        }
        if (!update.groupTag.empty()) d.groupTag = update.groupTag;
        d.isFavorite = update.isFavorite;
        d.notes = update.notes;
        id = d.id;
    } else {
        // The alias falls back in steps: the given one, else "Mac (6789)" for the code 123456789,
        // else the target itself. A code that is not empty has nine characters, so taking the last
        // four cannot underflow.
        ManagedRemoteDevice d{
            .id = services_.makeID(),
            .alias = !a.empty() ? a : !c.empty() ? "Mac (" + c.substr(c.size() - 4) + ")" : s,
            .target = s,
            .savedPassword = update.savedPassword,
            .remoteDeviceID = {},
            .deviceCode = c,
            .port = update.port,
            .groupTag = update.groupTag.empty() ? kDefaultGroupTag : update.groupTag,
            .isFavorite = update.isFavorite,
            .notes = update.notes,
            .lastConnectedMs = nowMs(),
        };
        // A fresh id has no item yet.
        heldSecrets_[d.id] = std::string();
        // Copied before the record is moved into the vector.
        id = d.id;
        devices_.push_back(std::move(d));
    }
    persist();
    // persist() has sorted the book, so the record may be at another place; the id finds it. It
    // was just added or updated, so the search cannot miss.
    return *std::find_if(devices_.begin(), devices_.end(), [&](const ManagedRemoteDevice& d) { return d.id == id; });
}

// Called for a host that was connected to: updates the record it belongs to or adds one, and
// stamps it with the current time so that it moves up in the order.
ManagedRemoteDevice DeviceBookStore::recordConnectedHost(const ConnectedHostRecord& record) {
    assertMainThread();
    const std::uint64_t now = nowMs();
    const std::string s = sanitizeForUse(record.target);
    const std::string c = extractNineDigitCode(s);
    // The session's own device first, then the host's identity, its code, and its target last:
    // several records may share a target.
    std::optional<std::size_t> found;
    if (!record.existingID.empty())
        found = firstWhere([&](std::size_t, const ManagedRemoteDevice& d) { return d.id == record.existingID; });
    // Empty values are never searched for, since they would match any record that lacks the field.
    if (!found && !record.remoteDeviceID.empty())
        found = firstWhere(
            [&](std::size_t, const ManagedRemoteDevice& d) { return d.remoteDeviceID == record.remoteDeviceID; });
    if (!found && !c.empty())
        found = firstWhere([&](std::size_t, const ManagedRemoteDevice& d) { return d.deviceCode == c; });
    if (!found) found = firstWhere([&](std::size_t i, const ManagedRemoteDevice&) { return sanitizedTargets_[i] == s; });
    std::string id;
    if (found) {
        ManagedRemoteDevice& d = devices_[*found];
        d.target = s;
        if (!record.remoteDeviceID.empty()) d.remoteDeviceID = record.remoteDeviceID;
        if (!c.empty()) d.deviceCode = c;
        // A connection made without a password leaves the saved one untouched.
        if (!record.passwordUsed.empty()) {
            d.savedPassword = record.passwordUsed;
            passwordKnown(d.id);
        }
        // Tested after the target was replaced, so an alias equal to the new target counts as a
        // placeholder too. "Mac (6789)" gives way to the host's name; a name such as "Office"
        // stays.
        const bool placeholder = d.alias == d.target || startsWith(d.alias, "Mac (") || startsWith(d.alias, "quorvi://");
        if (placeholder && !record.remoteName.empty()) d.alias = record.remoteName;
        d.lastConnectedMs = now;
        id = d.id;
    } else {
        ManagedRemoteDevice d{
            .id = record.existingID.empty() ? services_.makeID() : record.existingID,
            .alias = record.remoteName.empty() ? s : record.remoteName,
            .target = s,
            .savedPassword = record.passwordUsed,
            .remoteDeviceID = record.remoteDeviceID,
            .deviceCode = c,
            .port = record.port,
            .groupTag = kDefaultGroupTag,
            .isFavorite = false,
            .notes = {},
            .lastConnectedMs = now,
        };
        // The id may come from the caller and so may already have a credential item. What is known
        // about it is kept; otherwise it counts as unknown, and persist() then stores the password
        // or removes the item.
        heldSecrets_.try_emplace(d.id, std::nullopt);
        id = d.id;
        devices_.push_back(std::move(d));
    }
    persist();
    return *std::find_if(devices_.begin(), devices_.end(), [&](const ManagedRemoteDevice& d) { return d.id == id; });
}

// Fills in blanks of records that exist and adds the peers not yet in the book. Alias, target,
// password and the other fields of an existing record stay as the user has them.
void DeviceBookStore::syncFromTrustedPeers(const std::vector<TrustedPeerModel>& peers) {
    assertMainThread();
    bool changed = false;
    for (const TrustedPeerModel& peer : peers) {
        // Other characters are dropped here and do not reject the text, so a code with any
        // separators still yields its digits.
        const std::string d = numericCharacters(peer.device_code);
        const bool nine = hasNineCharacters(d);
        const auto found = firstWhere([&](std::size_t, const ManagedRemoteDevice& r) {
            // Each comparison is guarded, as two empty fields would otherwise count as the same
            // device.
            return (!peer.device_id.empty() && peer.device_id == r.remoteDeviceID) || (nine && d == r.deviceCode) ||
                   (!peer.last_ticket.empty() && peer.last_ticket == r.target);
        });
        if (found) {
            ManagedRemoteDevice& r = devices_[*found];
            if (r.remoteDeviceID.empty() && !peer.device_id.empty()) {
                r.remoteDeviceID = peer.device_id;
                changed = true;
            }
            if (r.deviceCode.empty() && nine) {
                r.deviceCode = d;
                changed = true;
            }
            continue;
        }
        // The code is preferred over the ticket as target; a peer with neither could not be
        // reached from the book and is skipped.
        std::string target;
        if (nine)
            target = d;
        else if (!peer.last_ticket.empty())
            target = peer.last_ticket;
        else
            continue;
        ManagedRemoteDevice r{
            .id = services_.makeID(),
            .alias = peer.device_name.empty() ? std::string(L10n::t("device.default_mac_name")) : peer.device_name,
            .target = target,
            .savedPassword = {},
            .remoteDeviceID = peer.device_id,
            .deviceCode = d,
            .port = kDefaultPort,
            .groupTag = kDefaultGroupTag,
            .isFavorite = false,
            .notes = {},
            .lastConnectedMs = peer.last_connected_ms,
        };
        heldSecrets_[r.id] = std::string();
        // A later peer in the same list can match this record, so duplicates within the list do
        // not produce two entries.
        devices_.push_back(std::move(r));
        // Keeps the two vectors at equal length until persist() rebuilds the second one.
        sanitizedTargets_.push_back(sanitizeForUse(target));
        changed = true;
    }
    // One write and one notification for the whole list, and none when nothing is new.
    if (changed) persist();
}

// An unknown id removes no record, but the credential is still asked to go and the book is written
// again.
void DeviceBookStore::removeDevice(const std::string& id) {
    assertMainThread();
    std::erase_if(devices_, [&](const ManagedRemoteDevice& d) { return d.id == id; });
    const bool hadPresence = presence_.erase(id) > 0;
    // When the removal is refused, the notes about the item stay, so a record that returns under
    // this id starts from what is known.
    if (services_.passwords.remove(passwordAccount(id))) {
        heldSecrets_.erase(id);
        unknownPasswords_.erase(id);
    }
    persist();
    // A separate notification, because persist() reports only the change of the device list.
    if (hadPresence) observers_.notify(DeviceBookChange::presence);
}

void DeviceBookStore::applyProbeResults(const std::vector<DeviceProbeResultModel>& results) {
    assertMainThread();
    if (results.empty()) return;
    for (const DeviceProbeResultModel& result : results) {
        // A recognised `via` decides alone, even against the `online` flag. With any other value
        // the flag decides, and online then counts as wanOnline.
        DeviceOnlineState state;
        if (result.via == "lan")
            state = DeviceOnlineState::lanOnline;
        else if (result.via == "wan")
            state = DeviceOnlineState::wanOnline;
        else if (result.via == "offline")
            state = DeviceOnlineState::offline;
        else
            state = result.online ? DeviceOnlineState::wanOnline : DeviceOnlineState::offline;
        // Devices absent from the results keep the state of an earlier probe.
        presence_[result.id] = state;
    }
    observers_.notify(DeviceBookChange::presence);
}

void DeviceBookStore::toggleFavorite(const std::string& id) {
    assertMainThread();
    const auto found = firstWhere([&](std::size_t, const ManagedRemoteDevice& d) { return d.id == id; });
    if (!found) return;
    // Changes the first sort key, so the write below may move the record and `found` must not be
    // used after it.
    devices_[*found].isFavorite = !devices_[*found].isFavorite;
    persist();
}

}  // namespace quorvi::app
