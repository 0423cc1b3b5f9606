/*
 * Loads the JSON text tables from Qt resources and answers key lookups in them. A strict event
 * parser accepts one flat object of strings, the pairs it collects go into hash maps held by one
 * process-wide object, and a lookup tries an extra language's map before the base rows. Each set
 * of rows is filled under its own once-flag and not changed afterwards, so readers need no lock
 * and the pointers handed out stay valid. A table that cannot be read is logged and counts as
 * empty.
 */
#include "app/l10n/L10nTables.hpp"

#include "app/services/QuorviLogger.hpp"

#include <QFile>

#include <nlohmann/json.hpp>

#include <array>
#include <mutex>
#include <set>
#include <unordered_map>

namespace quorvi::app {

namespace {

// Accepts exactly one object of string values and keeps its pairs in order.
class TextTableSax final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string error;

    bool null() override { return fail("a value is not a string"); }
    bool boolean(bool) override { return fail("a value is not a string"); }
    bool number_integer(number_integer_t) override { return fail("a value is not a string"); }
    bool number_unsigned(number_unsigned_t) override { return fail("a value is not a string"); }
    bool number_float(number_float_t, const string_t&) override { return fail("a value is not a string"); }
    bool binary(binary_t&) override { return fail("a value is not a string"); }
    bool string(string_t& value) override {
        if (depth_ != 1 || !haveKey_) return fail("a value is not a string");
        pairs.emplace_back(std::move(key_), std::move(value));
        haveKey_ = false;
        return true;
    }
    bool start_object(std::size_t) override {
        // A nested object arrives with `depth_` at 1 and is refused, so the depth is only ever 0
        // or 1.
        if (depth_ != 0 || started_) return fail("a value is not a string");
        started_ = true;
        ++depth_;
        return true;
    }
    bool key(string_t& key) override {
        // `pairs` is a plain list and would keep both entries. The maps would then disagree: the
        // base table assigns, so the last text would win, while the extra tables emplace, so the
        // first would.
        if (!seen_.insert(key).second) return fail("key \"" + key + "\" given twice");
        key_ = key;
        haveKey_ = true;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        return fail(depth_ == 0 ? "not a JSON object" : "a value is not a string");
    }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        return fail("not JSON (at byte " + std::to_string(position) + ")");
    }

private:
    bool fail(std::string message) {
        // Keeps the first fault. The false result makes sax_parse stop, so no further events
        // arrive.
        if (error.empty()) error = std::move(message);
        return false;
    }

    int depth_ = 0;
    bool started_ = false;
    bool haveKey_ = false;
    std::string key_;
    std::set<std::string, std::less<>> seen_;
};

// find() takes a string_view only if both this hash and the equality (std::equal_to<>) are
// transparent; otherwise each lookup would have to build a std::string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Base rows: Simplified Chinese, Traditional Chinese, English.
using BaseRow = std::array<std::string, 3>;

std::vector<std::pair<std::string, std::string>> loadResource(std::string_view code) {
    const QString path = QStringLiteral(":/quorvi/l10n/") + QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())) +
                         QStringLiteral(".json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QuorviLogger::shared().log(QuorviLogLevel::error, "l10n", "missing text table " + path.toStdString());
        return {};
    }
    const QByteArray bytes = file.readAll();
    // The pairs own their strings, so they stay valid after `bytes` is gone.
    auto table = readTextTable(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!table) {
        QuorviLogger::shared().log(QuorviLogLevel::error, "l10n", path.toStdString() + ": " + table.error());
        return {};
    }
    return std::move(*table);
}

struct Tables {
    std::once_flag baseOnce;
    StringMap<BaseRow> base;
    std::array<std::once_flag, kResolvedLanguageCount> extraOnce;
    std::array<StringMap<std::string>, kResolvedLanguageCount> extra;
};

Tables& tables() {
    static Tables instance;
    return instance;
}

const StringMap<BaseRow>& baseTable() {
    Tables& t = tables();
    // loadResource logs from inside this call when a table fails, so the logger must not look up a
    // text itself: entering call_once again on the same flag would deadlock.
    std::call_once(t.baseOnce, [&t] {
        // English fills all three columns first, so a key missing from a Chinese table shows
        // English there. With "Copy" in English and "复制" in zh-Hans only, the row ends as "复制",
        // "Copy", "Copy".
        for (auto& [key, text] : loadResource("en")) t.base[key] = BaseRow{text, text, text};
        for (std::size_t column = 0; column < 2; ++column) {
            for (auto& [key, text] : loadResource(column == 0 ? "zh-Hans" : "zh-Hant")) {
                // The English table decides which keys the base holds: a key found only in a
                // Chinese table is dropped, and if English fails to load the base stays empty.
                if (const auto row = t.base.find(key); row != t.base.end()) row->second[column] = std::move(text);
            }
        }
    });
    return t.base;
}

const StringMap<std::string>& extraTable(ResolvedLanguage language) {
    Tables& t = tables();
    const auto index = static_cast<std::size_t>(language);
    // Each language has its own flag, so using one extra language does not load the others. Both
    // callers check isExtra() first, which leaves the slots of the other languages empty.
    std::call_once(t.extraOnce[index], [&t, index, language] {
        for (auto& [key, text] : loadResource(rawValue(language))) t.extra[index].emplace(std::move(key), std::move(text));
    });
    return t.extra[index];
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> readTextTable(std::string_view json) {
    TextTableSax sax;
    const bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), &sax);
    // An empty object succeeds with no pairs. Text after the closing brace fails, because
    // sax_parse is strict by default.
    if (!ok || !sax.error.empty()) return std::unexpected(sax.error.empty() ? "not a JSON object" : sax.error);
    return std::move(sax.pairs);
}

namespace l10n_tables {

const std::string* extraText(ResolvedLanguage language, std::string_view key) {
    if (!isExtra(language)) return nullptr;
    const auto& table = extraTable(language);
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

const std::string* lookup(ResolvedLanguage language, std::string_view key) {
    if (const std::string* text = extraText(language, key)) return text;
    const auto& base = baseTable();
    const auto found = base.find(key);
    if (found == base.end()) return nullptr;
    switch (language) {
        case ResolvedLanguage::zhHans: return &found->second[0];
        case ResolvedLanguage::zhHant: return &found->second[1];
        default: return &found->second[2];
    }
}

void buildAll() {
    baseTable();
    for (const ResolvedLanguage language : kAllResolvedLanguages) {
        if (isExtra(language)) extraTable(language);
    }
}

}  // namespace l10n_tables

}  // namespace quorvi::app
