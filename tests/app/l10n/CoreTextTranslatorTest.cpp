/*
 * Checks the translation of the core's Chinese and "error: " style status texts into each
 * interface language. Three tables of samples drive it: mixed edge cases, fixed whole texts, and
 * rules that carry a variable part V. English wording is written out here, while the extra
 * languages are compared with the rows of their shipped tables, so a sample's key or rule name
 * must match a row there. Simplified Chinese must come back unchanged, and Traditional Chinese is
 * mostly checked by properties instead of exact wording. Separate tests cover deeply nested causes
 * and the use of the current language.
 */
#include "app/l10n/CoreTextTranslator.hpp"
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using l10ntest::shippedTable;
using Lang = ResolvedLanguage;

// Builds the expected text from a catalogue template by putting v in place of each "%@". With
// "Error: %@" and "boom" it gives "Error: boom"; a template without the placeholder comes back
// unchanged.
std::string fill(std::string format, const std::string& v) {
    // The search resumes behind the inserted value, not at its start. A value that itself holds
    // "%@" is therefore left alone and cannot keep the loop running for ever.
    for (auto at = format.find("%@"); at != std::string::npos; at = format.find("%@", at + v.size())) {
        format.replace(at, 2, v);
    }
    return format;
}

std::string translated(std::string_view text, Lang language) { return CoreTextTranslator::translate(text, language); }

// One input, the language asked for and the exact text that must be shown. The language is part of
// the case because the same input is often tried in several languages.
struct EdgeCase {
    std::string text;
    Lang language;
    std::string shown;
};

TEST(CoreTextTranslator, EdgeCases) {
    // Expectations for these three languages are mostly looked up in the shipped tables, so
    // rewording a row there does not break the cases. A missing row makes at() throw and the test
    // fail.
    const auto de = shippedTable("de");
    const auto ja = shippedTable("ja");
    const auto fr = shippedTable("fr");
    // Several cases go through more than one step. In "error: 寻址注册拒绝: 设备代码不存在或访问密码错误" the outer
    // rule gives "Error: ", the rest matches the registration rule, and what remains is a known
    // text, giving "Error: Signaling registration rejected: Invalid device code or access
    // password". Texts such as "connect failed: ..." keep their English start and have just the
    // Chinese part replaced. Text with nothing to translate, the empty one included, comes back as
    // it is.
    const std::vector<EdgeCase> cases{
        {"已停止", Lang::en, "Stopped"},
        {"已停止", Lang::zhHant, "已停止"},
        {"已停止", Lang::zhHans, "已停止"},
        {"尝试次数过多，请稍后再试", Lang::en, "Too many attempts, please try again later"},
        {"尝试次数过多，请稍后再试", Lang::zhHant, "嘗試次數過多，請稍後再試"},
        {"未获取到有效的正式发布版本信息", Lang::ko, "No valid official release information found"},
        {"error: 寻址注册拒绝: 设备代码不存在或访问密码错误", Lang::en,
         "Error: Signaling registration rejected: Invalid device code or access password"},
        {"error: 寻址注册拒绝: 设备代码不存在或访问密码错误", Lang::zhHant, "錯誤：尋址註冊拒絕: 裝置代碼不存在或存取密碼錯誤"},
        {"connected to host: 局域网直连", Lang::en, "Connected to host: LAN Direct"},
        {"connected to host: 局域网直连", Lang::zhHant, "已連線至主機: 區域網路直連"},
        {"网络隧道已打通（P2P 直连），正在校验访问密码与设备身份...", Lang::en,
         "Tunnel established (P2P Direct), verifying password & device identity..."},
        {"网络隧道已打通（局域网直连 · 12ms），正在校验访问密码与设备身份...", Lang::zhHant,
         "網路通道已打通（區域網路直連 · 12ms），正在驗證存取密碼與裝置身分..."},
        {"正在解析目标地址 192.168.1.20:39481...", Lang::en, "Resolving target address 192.168.1.20:39481..."},
        {"中继在线（寻址服务暂不可达，可用连接串直连: abc）", Lang::en,
         "Relay online (signaling unreachable; direct ticket available: abc)"},
        {"已停止", Lang::de, de.at("core.exact.stopped")},
        {"尝试次数过多，请稍后再试", Lang::ja, ja.at("core.frag.rate_limited")},
        // Without its trailing "..." the target-address text matches no rule: fragments only.
        {"正在解析目标地址 10.0.0.1:1（目标中继=r）", Lang::en, "正在解析目标地址 10.0.0.1:1 (relay=r)"},
        {"寻址服务暂不可达（timeout）", Lang::fr, fill(fr.at("core.tpl.coord_unreachable"), "timeout")},
        {"寻址服务暂不可达（timeout）", Lang::en, "Signaling server unreachable (timeout)"},
        {"寻址服务返回异常 (HTTP 502)", Lang::de, fill(de.at("core.tpl.coord_err"), "(HTTP 502)")},
        {"寻址服务返回异常 (HTTP 502)", Lang::en, "Signaling server error (HTTP 502)"},
        {"", Lang::en, ""},
        {"", Lang::zhHant, ""},
        {"", Lang::ru, ""},
        // The host's listening line names its device code.
        {"host listening on port 39481 | 设备码: 123 456 789", Lang::en, "host listening on port 39481 | Device code: 123 456 789"},
        {"host listening on port 39481 | 设备码: 123 456 789", Lang::zhHant, "host listening on port 39481 | 裝置碼: 123 456 789"},
        {"host listening on port 39481 | 设备码: 123 456 789", Lang::de,
         "host listening on port 39481 | " + de.at("core.frag.device_code") + ": 123 456 789"},
        {"connect failed: 设备代码不存在或访问密码错误", Lang::en, "connect failed: Invalid device code or access password"},
        {"accept error: 尝试次数过多，请稍后再试", Lang::zhHant, "accept error: 嘗試次數過多，請稍後再試"},
        // Shared prefixes: the suffix tells the rules apart.
        {"正在向 5 个候选直连地址发起 UDP / IPv6 穿透...", Lang::en, "Starting UDP / IPv6 traversal across 5 direct candidates..."},
        {"正在向 1.2.3.4:5 发起 QUIC 加密握手与身份验证...", Lang::en, "Initiating QUIC encrypted handshake with 1.2.3.4:5..."},
        {"正在通过 加密中继 重试连接目标设备...", Lang::en, "Retrying target device via Encrypted Relay..."},
        {"正在通过 加密中继 尝试穿透连接目标设备...", Lang::en, "Trying traversal to target device via Encrypted Relay..."},
        // Rules without a catalogue wording in English: fragments inside V are translated too.
        {"已获取目标节点路由（目标中继=r1，候选直连IP=1.1.1.1）", Lang::en,
         "Got target route (relay=r1, direct IP candidates=1.1.1.1)"},
        {"已获取目标节点路由（目标中继=r1，候选直连IP=1.1.1.1）", Lang::zhHant, "已取得目標節點路由（目標中繼=r1，候選直連 IP=1.1.1.1）"},
        {"已获取目标节点路由（无中继地址，候选直连IP=1.1.1.1）", Lang::ja,
         fill(ja.at("core.tpl.resolved_route"),
              ja.at("core.frag.no_relay_ips") + "1.1.1.1" + ")")},
        {"访问密码或身份认证失败: 设备代码不存在或访问密码错误", Lang::en,
         "Access password or authentication failed: Invalid device code or access password"},
        // A pattern whose prefix and suffix overlap leaves V empty.
        {"正在解析目标地址 ...", Lang::en, "Resolving target address ..."},
        // Recursion inside "error: ".
        {"error: error: 已停止", Lang::de, fill(de.at("core.tpl.error"), fill(de.at("core.tpl.error"), de.at("core.exact.stopped")))},
        {"nothing to see", Lang::ja, "nothing to see"},
    };
    // EXPECT lets the loop go on after a failure, so one run reports all cases that differ, each
    // with its input and language.
    for (const EdgeCase& each : cases) {
        EXPECT_EQ(translated(each.text, each.language), each.shown) << each.text << " in " << rawValue(each.language);
    }
}

// A cause that nests "error: " without end (a server's answer can) is translated to a bounded
// depth, without exhausting the stack; the rest keeps its text.
TEST(CoreTextTranslator, DeepNestingStaysBounded) {
    // Joins the given number of copies of a piece. It builds both the nested inputs and the
    // expected starts, so the two can be compared by their number of levels.
    const auto repeated = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    // With 200,000 levels, a translator that called itself once per level without a limit would
    // run out of stack here.
    const std::string deep = translated(repeated("error: ", 200'000) + "已停止", Lang::en);
    // Nine levels are translated, and from the tenth on "error: " stands as the core wrote it.
    // Checking two untouched ones after the nine shows that the limit falls exactly there.
    EXPECT_TRUE(deep.starts_with(repeated("Error: ", 9) + "error: error: ")) << deep.substr(0, 100);
    // The innermost text lies beyond the limit, so even a text with a wording of its own stays
    // Chinese.
    EXPECT_TRUE(deep.ends_with("error: 已停止"));
    // The same depth is tried in a language whose template comes from a shipped table; only the
    // outermost level is checked.
    EXPECT_TRUE(translated(repeated("error: ", 200'000), Lang::de).starts_with("Fehler: "));
    // Eight levels stay under the limit, so the innermost text is translated as well. Together
    // with the ten levels of the next check this brackets the limit from both sides.
    EXPECT_EQ(translated(repeated("error: ", 8) + "已停止", Lang::en), repeated("Error: ", 8) + "Stopped");
    // Ten levels are one too many: nine become "Error: " and the remaining "error: 已停止" is
    // returned untouched, without replacing anything inside it.
    EXPECT_EQ(translated(repeated("error: ", 10) + "已停止", Lang::en), repeated("Error: ", 9) + "error: 已停止");
}

TEST(CoreTextTranslator, TheCurrentLanguageIsUsed) {
    // translateCoreMessage takes no language argument, so the scope has to select English before
    // the call. The other tests here pass the language directly.
    const l10ntest::LanguageScope scope(Lang::en);
    EXPECT_EQ(L10n::translateCoreMessage("未启动"), "Not started");
}

// One fixed text of the core with its expected wording. The core text doubles as the expected
// result for Simplified Chinese, and the key finds the expected result for the extra languages.
struct WholeCase {
    std::string core;
    std::string key;  // the extra tables' row they show (a fragment's for two texts without a row); empty: English
    // Expected for English, and also for an extra language when the key is empty.
    std::string en;
};

// The list is a local static, built at the first call and then shared, so the reference stays
// valid for the whole run and the loops over languages do not copy it. A new whole text needs its
// row here and the size check in the test raised.
const std::vector<WholeCase>& wholeTexts() {
    static const std::vector<WholeCase> cases{
        {"未启动", "core.exact.not_started", "Not started"},
        {"已停止", "core.exact.stopped", "Stopped"},
        {"正在连接跨网打洞/中继网络...", "core.exact.connecting_wan", "Connecting to WAN traversal/relay network..."},
        {"跨网就绪（寻址服务 + 中继在线）", "core.exact.wan_ready", "WAN Ready (Signaling + Relay Online)"},
        {"寻址服务已注册（直连 IPv6/UDP 就绪）", "core.exact.coord_ready", "Signaling Registered (Direct IPv6/UDP Ready)"},
        {"跨网中继已就绪（未配寻址服，可复制连接串跨网直连）", "core.exact.relay_only",
         "WAN Relay Ready (No signaling server; copy direct link to connect)"},
        {"局域网 / IPv6 直连就绪", "core.exact.lan_ready", "LAN / IPv6 Direct Ready"},
        {"局域网直连未响应，正在自动切换跨网穿透通道...", "core.exact.lan_timeout", "LAN direct timed out, switching to WAN traversal..."},
        {"正在解析跨网连接串并提取候选路由...", "core.exact.parse_ticket", "Parsing direct ticket and extracting candidate routes..."},
        {"寻址服务未命中，正在使用本地缓存地址尝试重连...", "core.exact.coord_miss",
         "Signaling lookup missed, retrying with cached address..."},
        {"未配置 9 位设备码寻址服务地址：请在「网络与日志」点击「使用公共服务域名」，或直接粘贴被控端复制的 quorvi:// 跨网连接串",
         "core.exact.no_coord_desktop",
         "Signaling server (Coord URL) not configured: click \"Use Public Servers\" in Network & Logs, or paste an quorvi:// "
         "direct link from the host."},
        {"正在准备对端公钥直连与加密中继路由...", "core.exact.prep_routes", "Preparing peer public-key direct & encrypted relay routes..."},
        {"正在初始化本机打洞组件并探测本地 NAT 公网映射...", "core.exact.init_nat",
         "Initializing NAT traversal and probing public endpoint..."},
        {"连接超时：双方中继或直连 UDP 不可达", "core.exact.timeout_udp", "Connection timed out: relay or direct UDP unreachable"},
        {"原连接串可能已变更，正在向寻址服务查询最新地址...", "core.exact.ticket_stale",
         "Direct ticket may be stale, querying signaling server for latest address..."},
        {"已获取最新在线地址，正在初始化第 2 次穿透重连...", "core.exact.retry_2nd",
         "Fetched latest online address, starting 2nd traversal attempt..."},
        {"检测到本机网络通道可能已失效，正在重建打洞组件并自动重试...", "core.exact.rebuild_net",
         "Local network path may be stale, rebuilding traversal engine and retrying..."},
        {"重试连接超时（22s）：请检查双方网络/代理或自建中继连通性", "core.exact.retry_timeout",
         "Retry timed out (22s): check network, proxy, or custom relay connectivity"},
        {"正在通过加密中继节点寻呼远端主机...", "core.exact.paging_relay", "Reaching remote host via encrypted relay..."},
        {"正在穿透双端路由器 NAT 防火墙，协商最优低延迟路径...", "core.exact.traversing_nat",
         "Traversing NAT firewalls and negotiating lowest-latency path..."},
        {"直连打洞响应较慢，正在并行等待加密中继通道兜底握手（已用时 6s）...", "core.exact.slow_direct_6s",
         "Direct traversal is slow, waiting for encrypted relay fallback (6s)..."},
        {"跨网链路延迟较高，仍在持续重试握手中（已用时 11s）...", "core.exact.high_latency_11s",
         "High WAN latency, continuing handshake retries (11s)..."},
        {"仍在等待远端主机响应（16s / 22s 超时保护，请确认被控端在线）...", "core.exact.waiting_host_16s",
         "Still waiting for remote host response (16s / 22s timeout; ensure host is online)..."},
        {"未获取到有效的正式发布版本信息", "", "No valid official release information found"},
        {"设备代码不存在或访问密码错误", "core.frag.invalid_code_pin", "Invalid device code or access password"},
        {"尝试次数过多，请稍后再试", "core.frag.rate_limited", "Too many attempts, please try again later"},
        {"未配置设备码寻址服务器地址 (coord_url)", "core.exact.no_coord_url", "Signaling server address (coord_url) is not configured"},
        {"直连握手超时，正在切换跨网穿透重试...", "core.exact.direct_timeout_retry",
         "Direct handshake timed out, switching to WAN traversal retry..."},
        {"跨网握手超时：远端主机未响应身份认证", "core.exact.wan_handshake_timeout",
         "WAN handshake timed out: remote host did not respond to auth"},
        {"连接超时：对方设备离线或中继/UDP 不可达", "core.exact.timeout_offline",
         "Connection timed out: remote device offline or relay/UDP unreachable"},
        {"握手超时：远端主机未响应身份认证", "core.exact.handshake_timeout", "Handshake timed out: remote host did not respond to auth"},
        {"未获取到有效的发布版本信息", "core.exact.no_valid_release", "No valid release info received"},
        {"未获取到有效的测试版发布信息", "core.exact.no_valid_beta", "No valid beta release info received"},
        {"已最小化", "core.exact.win_minimized", "Minimized"},
        {"全屏", "core.exact.win_fullscreen", "Fullscreen"},
        {"其他桌面", "core.exact.win_other_space", "Other Space"},
        {"虚拟屏", "core.exact.win_virtual_display", "Virtual Display"},
        {"外接屏", "core.exact.win_external_display", "External Display"},
    };
    return cases;
}

TEST(CoreTextTranslator, EveryWholeTextInEveryLanguage) {
    // Pins the number of samples, so a row dropped by accident fails the test instead of quietly
    // narrowing it. It has to change together with the list.
    ASSERT_EQ(wholeTexts().size(), 38u);
    for (const Lang language : kAllResolvedLanguages) {
        // Only the extra languages are compared with a table. For the others the map stays empty,
        // and their branches of the switch must not look anything up in it.
        const auto table = isExtra(language) ? shippedTable(rawValue(language)) : std::map<std::string, std::string>{};
        for (const WholeCase& whole : wholeTexts()) {
            const std::string shown = translated(whole.core, language);
            switch (language) {
                case Lang::zhHans: EXPECT_EQ(shown, whole.core); break;
                case Lang::en: EXPECT_EQ(shown, whole.en); break;
                // Some texts are written alike in both scripts: "已停止" stays "已停止". Difference from
                // the source can therefore not be demanded, only that the result is neither empty
                // nor the English wording.
                case Lang::zhHant:
                    EXPECT_NE(shown, whole.en) << whole.core;
                    EXPECT_FALSE(shown.empty());
                    break;
                // The extra languages. An empty key means the tables have no row for the text, so
                // English is expected: "未获取到有效的正式发布版本信息" reads "No valid official release
                // information found" in Korean too. A key that is given but absent from a table
                // makes at() throw, which also fails the test.
                default:
                    EXPECT_EQ(shown, whole.key.empty() ? whole.en : table.at(whole.key))
                        << whole.core << " in " << rawValue(language);
            }
        }
    }
}

// One sample for each rule with a variable part. The name is the end of the catalogue key, so
// "quic_handshake" is looked up as "core.tpl.quic_handshake" and cannot be renamed here alone.
struct RuleCase {
    std::string name;
    std::string text;
    // Spaces and brackets belong to it where the rule passes them on. "已获取目标节点路由 r" carries " r"
    // with its space, and "直连失败 (x)" carries "(x)", whereas "寻址服务暂不可达（x）" carries the bare "x"
    // because the template supplies the brackets.
    std::string v;  // as it goes into the output
    std::string en;
};

TEST(CoreTextTranslator, EveryRuleInEveryLanguage) {
    // Samples with a common start show that the rest of the text decides. "正在向 h:1 发起 QUIC ..."
    // and "正在向 3 个候选直连地址发起 ..." both begin with "正在向 " but must reach different templates, with
    // "h:1" and "3" as their variable parts. The values are plain ASCII, so no replacement of
    // Chinese fragments can alter them on the way.
    const std::vector<RuleCase> rules{
        {"error", "error: boom", "boom", "Error: boom"},
        {"resolving_addr", "正在解析目标地址 h:1...", "h:1", "Resolving target address h:1..."},
        {"resolving_cached", "正在解析历史直连地址 h:1...", "h:1", "Resolving cached direct address h:1..."},
        {"quic_handshake", "正在向 h:1 发起 QUIC 加密握手与身份验证...", "h:1", "Initiating QUIC encrypted handshake with h:1..."},
        {"lookup_code", "正在查询设备代码 123 的在线地址与中继路由...", "123",
         "Looking up online address and relay routes for device code 123..."},
        {"resolved_route", "已获取目标节点路由 r", " r", "Got target route r"},
        {"traversal_via", "正在通过 r 尝试穿透连接目标设备...", "r", "Trying traversal to target device via r..."},
        {"retry_via", "正在通过 r 重试连接目标设备...", "r", "Retrying target device via r..."},
        {"try_lan", "正在尝试局域网直连 h:1...", "h:1", "Trying LAN direct connection h:1..."},
        {"wan_tunnel", "已建立跨网安全通道（r），正在验证设备访问权限...", "r",
         "WAN secure channel established (r), verifying device access..."},
        {"coord_err", "寻址服务返回异常 (x)", "(x)", "Signaling server error (x)"},
        {"coord_req_fail", "寻址服务请求失败: x", "x", "Signaling request failed: x"},
        {"coord_unreachable", "寻址服务暂不可达（x）", "x", "Signaling server unreachable (x)"},
        {"auth_fail", "访问密码或身份认证失败: x", "x", "Access password or authentication failed: x"},
        {"tunnel_fail", "建立穿透通道失败: x", "x", "Failed to establish traversal tunnel: x"},
        {"direct_fail", "直连失败 (x)", "(x)", "Direct connection failed (x)"},
        {"cannot_connect", "无法连接目标地址 h:1", "h:1", "Cannot connect to target address h:1"},
        {"cannot_resolve", "无法解析地址 h", "h", "Cannot resolve address h"},
        {"invalid_ticket", "跨网连接串无效: x", "x", "Invalid direct link: x"},
        {"coord_reg_fail", "寻址服务注册失败: x", "x", "Signaling registration failed: x"},
        {"wan_start_fail", "跨网组件启动失败: x", "x", "WAN component failed to start: x"},
        {"coord_reg_rejected", "寻址注册拒绝: x", "x", "Signaling registration rejected: x"},
        {"relay_online_coord_down", "中继在线（寻址服务暂不可达，可用连接串直连: t）", "t",
         "Relay online (signaling unreachable; direct ticket available: t)"},
        {"coord_conn_fail", "寻址服务连接失败: x", "x", "Failed to connect to signaling server: x"},
        {"found_lan_device", "发现同局域网设备 d，正在建立局域网高速直连...", "d",
         "Found LAN device d, establishing high-speed LAN connection..."},
        {"verifying_code", "正在连接寻址服务验证设备码 123...", "123", "Verifying device code 123 with signaling server..."},
        {"trusted_key_lookup", "正在通过已信任设备密钥获取 d 最新在线地址...", "d",
         "Fetching latest online address for d via trusted key..."},
        {"trusted_device_lookup", "正在查询已信任设备 d 的最新在线地址...", "d",
         "Querying latest online address for trusted device d..."},
        {"same_subnet_race", "检测到同网段内网地址 h，正在并发竞速内网直连与跨网穿透...", "h",
         "Detected same-subnet address h, racing LAN direct & WAN traversal..."},
        {"race_ipv6_udp", "正在并发发起 IPv6 / UDP 打洞（3 个候选地址）与中继保底握手...", "3",
         "Racing IPv6 / UDP hole-punching (3 candidates) with relay fallback..."},
        {"race_p2p", "正在并发发起 P2P 打洞（3 个候选地址）与加密中继握手...", "3",
         "Racing P2P hole-punching (3 candidates) with encrypted relay..."},
        {"direct_udp_ipv6", "正在向 3 个候选直连地址发起 UDP / IPv6 穿透...", "3",
         "Starting UDP / IPv6 traversal across 3 direct candidates..."},
        {"tunnel_established", "网络隧道已打通（m），正在校验访问密码与设备身份...", "m",
         "Tunnel established (m), verifying password & device identity..."},
        {"connected_to_host", "connected to host: m", "m", "Connected to host: m"},
        {"coord_query_fail", "查询寻址服务失败: x", "x", "Signaling lookup failed: x"},
        {"coord_http_err", "寻址服务返回 HTTP 500", "500", "Signaling server returned HTTP 500"},
        {"coord_parse_fail", "解析寻址响应失败: x", "x", "Failed to parse signaling response: x"},
        {"coord_batch_query_fail", "批量查询寻址服务失败: x", "x", "Batch signaling lookup failed: x"},
        {"coord_batch_parse_fail", "解析批量寻址响应失败: x", "x", "Failed to parse batch signaling response: x"},
        {"update_req_fail", "请求更新接口失败: x", "x", "Update API request failed: x"},
        {"update_http_err", "更新接口返回 HTTP 404", "404", "Update server returned HTTP 404"},
        {"update_parse_fail", "解析版本信息失败: x", "x", "Failed to parse version info: x"},
        {"update_list_req_fail", "请求更新列表失败: x", "x", "Failed to fetch release list: x"},
        {"update_list_parse_fail", "解析版本列表失败: x", "x", "Failed to parse release list: x"},
        {"http_client_init_fail", "HTTP 客户端初始化失败: x", "x", "HTTP client init failed: x"},
    };
    // Pins the number of rules sampled; adding or removing a sample means changing this number as
    // well.
    ASSERT_EQ(rules.size(), 45u);
    for (const Lang language : kAllResolvedLanguages) {
        // As with the whole texts, the table is loaded for the extra languages alone and stays
        // empty for the three whose results are checked without it.
        const auto table = isExtra(language) ? shippedTable(rawValue(language)) : std::map<std::string, std::string>{};
        for (const RuleCase& rule : rules) {
            const std::string shown = translated(rule.text, language);
            // Names the rule and the language in a failure, since the same comparison runs for
            // each pair of them.
            const std::string where = rule.name + " in " + std::string(rawValue(language));
            switch (language) {
                // Simplified Chinese is the language the core writes, so even the "error: " and
                // "connected to host: " texts must pass through unchanged.
                case Lang::zhHans: EXPECT_EQ(shown, rule.text) << where; break;
                case Lang::en: EXPECT_EQ(shown, rule.en) << where; break;
                // Exact wording is not pinned for Traditional Chinese here. The result must differ
                // from both the source and the English text, which shows that a template was
                // applied, and must still contain the variable part. Unlike the whole texts, no
                // sample here may read the same in both scripts.
                case Lang::zhHant:
                    EXPECT_NE(shown, rule.text) << where;
                    EXPECT_NE(shown, rule.en) << where;
                    EXPECT_NE(shown.find(rule.v), std::string::npos) << where;
                    break;
                // The expected text is the table's own template with the variable part filled in,
                // so for "error" it is the row "core.tpl.error" around "boom". A rule without a
                // row in an extra table throws at at() and fails.
                default: EXPECT_EQ(shown, fill(table.at("core.tpl." + rule.name), rule.v)) << where;
            }
        }
    }
}

}  // namespace
}  // namespace quorvi::app
