/*
 * Translates the core's status and error texts, mostly Simplified Chinese, into the interface
 * language by recognising their wording. A text is compared with a table of whole texts, then with
 * prefix and suffix patterns whose variable part is treated and put into a template, and at last
 * has known fragments replaced. The extra languages look their wording up in their own tables and
 * fall back to English where these give nothing; Traditional Chinese and English have theirs here.
 * Some patterns translate their variable part again, so the functions call each other, up to a
 * nesting limit.
 */
#include "app/l10n/CoreTextTranslator.hpp"

#include "app/l10n/L10nTables.hpp"

#include <array>
#include <optional>

namespace quorvi::app {

namespace {

// A whole text of the core; `key` is the extra tables' row (empty: none).
struct WholeText {
    // Compared byte for byte, punctuation and a closing "..." included. A text that differs by one
    // character falls through to the patterns and fragments.
    std::string_view core;
    // A row without a key is passed over for the extra languages, which go on to the patterns and
    // fragments and reach `en` when those change nothing. "设备代码不存在或访问密码错误" has no key here but is
    // also a row of kFragments, so it is translated from there.
    std::string_view key;
    std::string_view zhHant;
    std::string_view en;
};

constexpr std::array<WholeText, 38> kWholeTexts{{
    {"未启动", "core.exact.not_started", "未啟動", "Not started"},
    {"已停止", "core.exact.stopped", "已停止", "Stopped"},
    {"正在连接跨网打洞/中继网络...", "core.exact.connecting_wan", "正在連線跨網打洞/中繼網路...",
     "Connecting to WAN traversal/relay network..."},
    {"跨网就绪（寻址服务 + 中继在线）", "core.exact.wan_ready", "跨網就緒（尋址服務 + 中繼線上）",
     "WAN Ready (Signaling + Relay Online)"},
    {"寻址服务已注册（直连 IPv6/UDP 就绪）", "core.exact.coord_ready", "尋址服務已註冊（直連 IPv6/UDP 就緒）",
     "Signaling Registered (Direct IPv6/UDP Ready)"},
    {"跨网中继已就绪（未配寻址服，可复制连接串跨网直连）", "core.exact.relay_only",
     "跨網中繼已就緒（未設定尋址服，可複製連線串跨網直連）",
     "WAN Relay Ready (No signaling server; copy direct link to connect)"},
    {"局域网 / IPv6 直连就绪", "core.exact.lan_ready", "區域網路 / IPv6 直連就緒", "LAN / IPv6 Direct Ready"},
    {"局域网直连未响应，正在自动切换跨网穿透通道...", "core.exact.lan_timeout",
     "區域網路直連未回應，正在自動切換跨網穿透通道...", "LAN direct timed out, switching to WAN traversal..."},
    {"正在解析跨网连接串并提取候选路由...", "core.exact.parse_ticket", "正在解析跨網連線串並擷取候選路由...",
     "Parsing direct ticket and extracting candidate routes..."},
    {"寻址服务未命中，正在使用本地缓存地址尝试重连...", "core.exact.coord_miss",
     "尋址服務未命中，正在使用本機快取位址嘗試重連...", "Signaling lookup missed, retrying with cached address..."},
    {"未配置 9 位设备码寻址服务地址：请在「网络与日志」点击「使用公共服务域名」，或直接粘贴被控端复制的 quorvi:// 跨网连接串",
     "core.exact.no_coord_desktop",
     "尚未設定 9 位裝置碼尋址服務位址：請在「網路與日誌」點擊「使用公共服務網域」，或直接貼上被控端複製的 quorvi:// 跨網連線串",
     "Signaling server (Coord URL) not configured: click \"Use Public Servers\" in Network & Logs, or paste an "
     "quorvi:// direct link from the host."},
    {"正在准备对端公钥直连与加密中继路由...", "core.exact.prep_routes", "正在準備對端公鑰直連與加密中繼路由...",
     "Preparing peer public-key direct & encrypted relay routes..."},
    {"正在初始化本机打洞组件并探测本地 NAT 公网映射...", "core.exact.init_nat",
     "正在初始化本機打洞元件並探測本機 NAT 公網映射...", "Initializing NAT traversal and probing public endpoint..."},
    {"连接超时：双方中继或直连 UDP 不可达", "core.exact.timeout_udp", "連線逾時：雙方中繼或直連 UDP 無法連線",
     "Connection timed out: relay or direct UDP unreachable"},
    {"原连接串可能已变更，正在向寻址服务查询最新地址...", "core.exact.ticket_stale",
     "原連線串可能已變更，正在向尋址服務查詢最新位址...",
     "Direct ticket may be stale, querying signaling server for latest address..."},
    {"已获取最新在线地址，正在初始化第 2 次穿透重连...", "core.exact.retry_2nd",
     "已取得最新線上位址，正在初始化第 2 次穿透重連...", "Fetched latest online address, starting 2nd traversal attempt..."},
    {"检测到本机网络通道可能已失效，正在重建打洞组件并自动重试...", "core.exact.rebuild_net",
     "偵測到本機網路通道可能已失效，正在重建打洞元件並自動重試...",
     "Local network path may be stale, rebuilding traversal engine and retrying..."},
    {"重试连接超时（22s）：请检查双方网络/代理或自建中继连通性", "core.exact.retry_timeout",
     "重試連線逾時（22s）：請檢查雙方網路/代理或自建中繼連通性",
     "Retry timed out (22s): check network, proxy, or custom relay connectivity"},
    {"正在通过加密中继节点寻呼远端主机...", "core.exact.paging_relay", "正在透過加密中繼節點呼叫遠端主機...",
     "Reaching remote host via encrypted relay..."},
    {"正在穿透双端路由器 NAT 防火墙，协商最优低延迟路径...", "core.exact.traversing_nat",
     "正在穿透雙端路由器 NAT 防火牆，協商最佳低延遲路徑...", "Traversing NAT firewalls and negotiating lowest-latency path..."},
    {"直连打洞响应较慢，正在并行等待加密中继通道兜底握手（已用时 6s）...", "core.exact.slow_direct_6s",
     "直連打洞回應較慢，正在並行等待加密中繼通道備援交握（已耗時 6s）...",
     "Direct traversal is slow, waiting for encrypted relay fallback (6s)..."},
    {"跨网链路延迟较高，仍在持续重试握手中（已用时 11s）...", "core.exact.high_latency_11s",
     "跨網鏈路延遲較高，仍在持續重試交握中（已耗時 11s）...", "High WAN latency, continuing handshake retries (11s)..."},
    {"仍在等待远端主机响应（16s / 22s 超时保护，请确认被控端在线）...", "core.exact.waiting_host_16s",
     "仍在等待遠端主機回應（16s / 22s 逾時保護，請確認被控端在線）...",
     "Still waiting for remote host response (16s / 22s timeout; ensure host is online)..."},
    {"未获取到有效的正式发布版本信息", "", "未取得有效的正式發布版本資訊", "No valid official release information found"},
    {"设备代码不存在或访问密码错误", "", "裝置代碼不存在或存取密碼錯誤", "Invalid device code or access password"},
    {"尝试次数过多，请稍后再试", "", "嘗試次數過多，請稍後再試", "Too many attempts, please try again later"},
    {"未配置设备码寻址服务器地址 (coord_url)", "core.exact.no_coord_url", "未設定裝置碼尋址伺服器位址 (coord_url)",
     "Signaling server address (coord_url) is not configured"},
    {"直连握手超时，正在切换跨网穿透重试...", "core.exact.direct_timeout_retry", "直連交握逾時，正在切換跨網穿透重試...",
     "Direct handshake timed out, switching to WAN traversal retry..."},
    {"跨网握手超时：远端主机未响应身份认证", "core.exact.wan_handshake_timeout", "跨網交握逾時：遠端主機未回應身分驗證",
     "WAN handshake timed out: remote host did not respond to auth"},
    {"连接超时：对方设备离线或中继/UDP 不可达", "core.exact.timeout_offline", "連線逾時：對方裝置離線或中繼/UDP 無法連線",
     "Connection timed out: remote device offline or relay/UDP unreachable"},
    {"握手超时：远端主机未响应身份认证", "core.exact.handshake_timeout", "交握逾時：遠端主機未回應身分驗證",
     "Handshake timed out: remote host did not respond to auth"},
    {"未获取到有效的发布版本信息", "core.exact.no_valid_release", "未取得有效的發佈版本資訊", "No valid release info received"},
    {"未获取到有效的测试版发布信息", "core.exact.no_valid_beta", "未取得有效的測試版發佈資訊",
     "No valid beta release info received"},
    {"已最小化", "core.exact.win_minimized", "已最小化", "Minimized"},
    {"全屏", "core.exact.win_fullscreen", "全螢幕", "Fullscreen"},
    {"其他桌面", "core.exact.win_other_space", "其他桌面", "Other Space"},
    {"虚拟屏", "core.exact.win_virtual_display", "虛擬螢幕", "Virtual Display"},
    {"外接屏", "core.exact.win_external_display", "外接螢幕", "External Display"},
}};

// How the variable part V goes into the output.
enum class Treatment {
    // V goes in unchanged for the extra languages. In English and Traditional Chinese that holds
    // for rules not marked `ours`; a marked one has its fragments replaced whatever its treatment.
    asIs,
    translatedWhole,  // the whole translation applied to V itself
    fragments,        // the fragment replacement of the language
    linkModes,        // fragments in the extra languages; the link-mode names in English and Traditional Chinese
    trimBrackets,     // every "）" at either end removed
};

// A pattern: the text begins with `prefix` and ends with `suffix`; V starts `keep` bytes before
// the prefix's end (so that V of "直连失败 (…)" begins with its bracket). The English and
// Traditional Chinese outputs hold "%@" where V goes. Rules marked `ours` have no wording of the
// catalogue for English and Traditional Chinese: ours replace the fragments in V there, so no
// Simplified Chinese fragment reaches those users.
struct Rule {
    // Two lookups hang on this name: the extra tables' row, "core.tpl." plus the name, and
    // kEnglishOrder. A mismatch raises no error: the extra languages fall back to English, while
    // English and Traditional Chinese pass over a rule that is not marked `ours`.
    std::string_view name;
    // An empty prefix with an empty suffix matches every text. The declared size of kRules must
    // therefore equal its number of rows, since surplus elements would be just that.
    std::string_view prefix;
    // With an empty suffix V runs to the end of the text, a closing bracket included.
    std::string_view suffix;
    // Counted in bytes and subtracted from the prefix length, so it must neither exceed that
    // length nor cut a UTF-8 character. The rules that use it keep one ASCII bracket.
    std::size_t keep;
    Treatment treatment;
    std::string_view en;
    std::string_view zhHant;
    // A rule without this mark must also be listed in kEnglishOrder: the second pass of
    // translateBase takes marked rules only, so an unlisted one would never be tried in English or
    // Traditional Chinese.
    bool ours;
};

// In the order the extra languages try them.
constexpr std::array<Rule, 45> kRules{{
    {"error", "error: ", "", 0, Treatment::translatedWhole, "Error: %@", "錯誤：%@", false},
    {"resolving_addr", "正在解析目标地址 ", "...", 0, Treatment::asIs, "Resolving target address %@...",
     "正在解析目標位址 %@...", false},
    {"resolving_cached", "正在解析历史直连地址 ", "...", 0, Treatment::asIs, "Resolving cached direct address %@...",
     "正在解析歷史直連位址 %@...", false},
    {"quic_handshake", "正在向 ", " 发起 QUIC 加密握手与身份验证...", 0, Treatment::asIs,
     "Initiating QUIC encrypted handshake with %@...", "正在向 %@ 發起 QUIC 加密交握與身分驗證...", false},
    {"lookup_code", "正在查询设备代码 ", " 的在线地址与中继路由...", 0, Treatment::asIs,
     "Looking up online address and relay routes for device code %@...", "正在查詢裝置代碼 %@ 的線上位址與中繼路由...",
     true},
    {"resolved_route", "已获取目标节点路由", "", 0, Treatment::fragments, "Got target route%@", "已取得目標節點路由%@",
     true},
    {"traversal_via", "正在通过 ", " 尝试穿透连接目标设备...", 0, Treatment::fragments,
     "Trying traversal to target device via %@...", "正在透過 %@ 嘗試穿透連線目標裝置...", true},
    {"retry_via", "正在通过 ", " 重试连接目标设备...", 0, Treatment::fragments, "Retrying target device via %@...",
     "正在透過 %@ 重試連線目標裝置...", true},
    {"try_lan", "正在尝试局域网直连 ", "...", 0, Treatment::asIs, "Trying LAN direct connection %@...",
     "正在嘗試區域網路直連 %@...", true},
    {"wan_tunnel", "已建立跨网安全通道（", "），正在验证设备访问权限...", 0, Treatment::fragments,
     "WAN secure channel established (%@), verifying device access...", "已建立跨網安全通道（%@），正在驗證裝置存取權限...",
     true},
    {"coord_err", "寻址服务返回异常 (", "", 1, Treatment::fragments, "Signaling server error %@", "尋址服務回傳異常 %@",
     true},
    {"coord_req_fail", "寻址服务请求失败: ", "", 0, Treatment::asIs, "Signaling request failed: %@",
     "尋址服務請求失敗: %@", true},
    {"coord_unreachable", "寻址服务暂不可达（", "", 0, Treatment::trimBrackets, "Signaling server unreachable (%@)",
     "尋址服務暫時無法連線（%@）", true},
    {"auth_fail", "访问密码或身份认证失败: ", "", 0, Treatment::asIs, "Access password or authentication failed: %@",
     "存取密碼或身分驗證失敗: %@", true},
    {"tunnel_fail", "建立穿透通道失败: ", "", 0, Treatment::asIs, "Failed to establish traversal tunnel: %@",
     "建立穿透通道失敗: %@", true},
    {"direct_fail", "直连失败 (", "", 1, Treatment::asIs, "Direct connection failed %@", "直連失敗 %@", true},
    {"cannot_connect", "无法连接目标地址 ", "", 0, Treatment::asIs, "Cannot connect to target address %@",
     "無法連線目標位址 %@", true},
    {"cannot_resolve", "无法解析地址 ", "", 0, Treatment::asIs, "Cannot resolve address %@", "無法解析位址 %@", true},
    {"invalid_ticket", "跨网连接串无效: ", "", 0, Treatment::asIs, "Invalid direct link: %@", "跨網連線串無效: %@", true},
    {"coord_reg_fail", "寻址服务注册失败: ", "", 0, Treatment::asIs, "Signaling registration failed: %@",
     "尋址服務註冊失敗: %@", true},
    {"wan_start_fail", "跨网组件启动失败: ", "", 0, Treatment::asIs, "WAN component failed to start: %@",
     "跨網元件啟動失敗: %@", false},
    {"coord_reg_rejected", "寻址注册拒绝: ", "", 0, Treatment::translatedWhole, "Signaling registration rejected: %@",
     "尋址註冊拒絕: %@", false},
    {"relay_online_coord_down", "中继在线（寻址服务暂不可达，可用连接串直连: ", "）", 0, Treatment::asIs,
     "Relay online (signaling unreachable; direct ticket available: %@)", "中繼線上（尋址服務暫不可達，可用連線串直連: %@）",
     false},
    {"coord_conn_fail", "寻址服务连接失败: ", "", 0, Treatment::asIs, "Failed to connect to signaling server: %@",
     "尋址服務連線失敗: %@", false},
    {"found_lan_device", "发现同局域网设备 ", "，正在建立局域网高速直连...", 0, Treatment::asIs,
     "Found LAN device %@, establishing high-speed LAN connection...", "發現同區域網路裝置 %@，正在建立區域網路高速直連...",
     false},
    {"verifying_code", "正在连接寻址服务验证设备码 ", "...", 0, Treatment::asIs,
     "Verifying device code %@ with signaling server...", "正在連線尋址服務驗證裝置碼 %@...", false},
    {"trusted_key_lookup", "正在通过已信任设备密钥获取 ", " 最新在线地址...", 0, Treatment::asIs,
     "Fetching latest online address for %@ via trusted key...", "正在透過已信任裝置金鑰取得 %@ 最新線上位址...", false},
    {"trusted_device_lookup", "正在查询已信任设备 ", " 的最新在线地址...", 0, Treatment::asIs,
     "Querying latest online address for trusted device %@...", "正在查詢已信任裝置 %@ 的最新線上位址...", false},
    {"same_subnet_race", "检测到同网段内网地址 ", "，正在并发竞速内网直连与跨网穿透...", 0, Treatment::asIs,
     "Detected same-subnet address %@, racing LAN direct & WAN traversal...",
     "偵測到同網段內網位址 %@，正在並行競速內網直連與跨網穿透...", false},
    {"race_ipv6_udp", "正在并发发起 IPv6 / UDP 打洞（", " 个候选地址）与中继保底握手...", 0, Treatment::asIs,
     "Racing IPv6 / UDP hole-punching (%@ candidates) with relay fallback...",
     "正在並行發起 IPv6 / UDP 打洞（%@ 個候選位址）與中繼備援交握...", false},
    {"race_p2p", "正在并发发起 P2P 打洞（", " 个候选地址）与加密中继握手...", 0, Treatment::asIs,
     "Racing P2P hole-punching (%@ candidates) with encrypted relay...",
     "正在並行發起 P2P 打洞（%@ 個候選位址）與加密中繼交握...", false},
    {"direct_udp_ipv6", "正在向 ", " 个候选直连地址发起 UDP / IPv6 穿透...", 0, Treatment::asIs,
     "Starting UDP / IPv6 traversal across %@ direct candidates...", "正在向 %@ 個候選直連位址發起 UDP / IPv6 穿透...",
     false},
    {"tunnel_established", "网络隧道已打通（", "），正在校验访问密码与设备身份...", 0, Treatment::linkModes,
     "Tunnel established (%@), verifying password & device identity...",
     "網路通道已打通（%@），正在驗證存取密碼與裝置身分...", false},
    {"connected_to_host", "connected to host: ", "", 0, Treatment::linkModes, "Connected to host: %@",
     "已連線至主機: %@", false},
    {"coord_query_fail", "查询寻址服务失败: ", "", 0, Treatment::asIs, "Signaling lookup failed: %@",
     "查詢尋址服務失敗: %@", false},
    {"coord_http_err", "寻址服务返回 HTTP ", "", 0, Treatment::asIs, "Signaling server returned HTTP %@",
     "尋址服務回傳 HTTP %@", false},
    {"coord_parse_fail", "解析寻址响应失败: ", "", 0, Treatment::asIs, "Failed to parse signaling response: %@",
     "解析尋址回應失敗: %@", false},
    {"coord_batch_query_fail", "批量查询寻址服务失败: ", "", 0, Treatment::asIs, "Batch signaling lookup failed: %@",
     "批次查詢尋址服務失敗: %@", false},
    {"coord_batch_parse_fail", "解析批量寻址响应失败: ", "", 0, Treatment::asIs,
     "Failed to parse batch signaling response: %@", "解析批次尋址回應失敗: %@", false},
    {"update_req_fail", "请求更新接口失败: ", "", 0, Treatment::asIs, "Update API request failed: %@",
     "請求更新介面失敗: %@", false},
    {"update_http_err", "更新接口返回 HTTP ", "", 0, Treatment::asIs, "Update server returned HTTP %@",
     "更新介面回傳 HTTP %@", false},
    {"update_parse_fail", "解析版本信息失败: ", "", 0, Treatment::asIs, "Failed to parse version info: %@",
     "解析版本資訊失敗: %@", false},
    {"update_list_req_fail", "请求更新列表失败: ", "", 0, Treatment::asIs, "Failed to fetch release list: %@",
     "請求更新清單失敗: %@", false},
    {"update_list_parse_fail", "解析版本列表失败: ", "", 0, Treatment::asIs, "Failed to parse release list: %@",
     "解析版本清單失敗: %@", false},
    {"http_client_init_fail", "HTTP 客户端初始化失败: ", "", 0, Treatment::asIs, "HTTP client init failed: %@",
     "HTTP 用戶端初始化失敗: %@", false},
}};

// The order in which English and Traditional Chinese try the rules of the catalogue's wording;
// the rules marked `ours` follow in the catalogue's order.
constexpr std::array<std::string_view, 29> kEnglishOrder{
    "error",           "wan_start_fail",         "coord_reg_rejected",    "relay_online_coord_down",
    "coord_conn_fail", "resolving_addr",         "resolving_cached",      "quic_handshake",
    "found_lan_device", "verifying_code",        "trusted_key_lookup",    "trusted_device_lookup",
    "same_subnet_race", "race_ipv6_udp",         "race_p2p",              "direct_udp_ipv6",
    "tunnel_established", "connected_to_host",   "update_req_fail",       "update_http_err",
    "update_parse_fail", "update_list_req_fail", "update_list_parse_fail", "http_client_init_fail",
    "coord_query_fail", "coord_batch_query_fail", "coord_http_err",       "coord_parse_fail",
    "coord_batch_parse_fail"};

// A fragment with its extra tables' row (empty: none) and its English wording.
struct Fragment {
    // Rows are replaced one after another, so a longer text goes before one it contains:
    // "（无中继地址，候选直连IP=" before "，候选直连IP=". The other way round, the shorter row would break up the
    // longer one and leave "（无中继地址" untranslated.
    std::string_view core;
    std::string_view key;
    std::string_view en;
};

// F1 in this order for the extra languages and English. Traditional Chinese has its own list: it
// keeps the full-width brackets, so its pieces are cut without them.
constexpr std::array<Fragment, 11> kFragments{{
    {"设备代码不存在或访问密码错误", "core.frag.invalid_code_pin", "Invalid device code or access password"},
    {"尝试次数过多，请稍后再试", "core.frag.rate_limited", "Too many attempts, please try again later"},
    {"（无中继地址，候选直连IP=", "core.frag.no_relay_ips", " (no relay, direct IP candidates="},
    {"（目标中继=", "core.frag.target_relay", " (relay="},
    {"，候选直连IP=", "core.frag.direct_ips", ", direct IP candidates="},
    {"）", "", ")"},
    {"局域网直连", "core.frag.lan_direct", "LAN Direct"},
    {"P2P 直连", "core.frag.p2p_direct", "P2P Direct"},
    {"中继保底", "core.frag.relay", "Relay"},
    {"加密中继", "core.frag.encrypted_relay", "Encrypted Relay"},
    {"设备码", "core.frag.device_code", "Device code"},
}};

// Without a row for "）" the closing bracket stays full-width like the opening one.
// replaceLinkModes finds its names here by their Simplified text, so a link mode of kFragments
// without an equal row here would stay Simplified in Traditional Chinese.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTraditionalFragments{{
    {"设备代码不存在或访问密码错误", "裝置代碼不存在或存取密碼錯誤"},
    {"尝试次数过多，请稍后再试", "嘗試次數過多，請稍後再試"},
    {"无中继地址，候选直连IP=", "無中繼位址，候選直連 IP="},
    {"目标中继=", "目標中繼="},
    {"，候选直连IP=", "，候選直連 IP="},
    {"局域网直连", "區域網路直連"},
    {"P2P 直连", "P2P 直連"},
    {"中继保底", "中繼備援"},
    {"加密中继", "加密中繼"},
    {"设备码", "裝置碼"},
}};

// The link-mode names (F3): indexes into kFragments.
constexpr std::array<std::size_t, 4> kLinkModes{6, 7, 8, 9};

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: find would then match at every step and the loop
    // would never end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string_view extraOr(ResolvedLanguage language, std::string_view key, std::string_view fallback) {
    // A fragment without a key, such as the closing bracket, and a key for which the table has no
    // row both end in the fallback. The result is a view of the stored text, not a copy.
    const std::string* text = key.empty() ? nullptr : l10n_tables::extraText(language, key);
    return text == nullptr ? fallback : std::string_view(*text);
}

// F1 (an extra language: its rows, else the English defaults) and F2 (English, Traditional
// Chinese).
std::string replaceFragments(std::string_view text, ResolvedLanguage language) {
    std::string out(text);
    if (language == ResolvedLanguage::zhHans) return out;
    if (language == ResolvedLanguage::zhHant) {
        for (const auto& [core, traditional] : kTraditionalFragments) replaceAll(out, core, traditional);
        return out;
    }
    // With the English wording "（目标中继=r1，候选直连IP=2）" becomes " (relay=r1, direct IP candidates=2)"
    // in three replacements. The leading space comes from the fragment, which is why the template
    // "Got target route%@" has none.
    for (const Fragment& fragment : kFragments) replaceAll(out, fragment.core, extraOr(language, fragment.key, fragment.en));
    return out;
}

// F3: the four link-mode names.
std::string replaceLinkModes(std::string_view text, ResolvedLanguage language) {
    std::string out(text);
    // kLinkModes holds positions, 6 to 9 of kFragments, so a row added or moved above them would
    // silently select other fragments. Brackets and labels in V are left as they are.
    for (const std::size_t index : kLinkModes) {
        const Fragment& mode = kFragments[index];
        if (language == ResolvedLanguage::zhHans) break;
        if (language == ResolvedLanguage::zhHant) {
            for (const auto& [core, traditional] : kTraditionalFragments) {
                // Matched by text because the positions in the two tables differ: "局域网直连" is at 6
                // in kFragments and at 5 here.
                if (core == mode.core) replaceAll(out, core, traditional);
            }
        } else {
            replaceAll(out, mode.core, extraOr(language, mode.key, mode.en));
        }
    }
    return out;
}

// V when `text` matches the rule's pattern.
std::optional<std::string_view> variablePart(const Rule& rule, std::string_view text) {
    if (!text.starts_with(rule.prefix) || !text.ends_with(rule.suffix)) return std::nullopt;
    // The prefix of "直连失败 (timeout)" is 14 bytes long and `keep` is 1, so V starts at 13 and takes
    // the last 9 of the 22 bytes: "(timeout)".
    const std::size_t start = rule.prefix.size() - rule.keep;
    const std::size_t fixed = rule.prefix.size() + rule.suffix.size();
    // Prefix and suffix can share bytes. "正在向 发起 QUIC 加密握手与身份验证..." with its single space before
    // 发起 passes both tests, as that space ends the one and begins the other, yet the text is one
    // byte shorter than their sum. It counts as a match with an empty V; without this test the
    // unsigned subtraction below would wrap round and V would be the rest of the text.
    if (text.size() < fixed) return std::string_view();
    return text.substr(start, text.size() - start - rule.suffix.size());
}

std::string trimBrackets(std::string_view v) {
    // The rule that uses this has "（" in its prefix and no suffix, so V still ends with the
    // closing bracket, while the templates above add brackets of their own: "寻址服务暂不可达（timeout）"
    // gives V "timeout）", then "timeout", then "Signaling server unreachable (timeout)".
    static constexpr std::string_view kBracket = "）";
    while (v.starts_with(kBracket)) v.remove_prefix(kBracket.size());
    while (v.ends_with(kBracket)) v.remove_suffix(kBracket.size());
    return std::string(v);
}

std::string fillTemplate(std::string_view format, std::string_view v) {
    std::string out(format);
    // A "%@" inside V is not filled in turn, since replaceAll goes on behind what it inserted. A
    // template without "%@" comes out unchanged and drops V.
    replaceAll(out, "%@", v);
    return out;
}

// Declared ahead because the recursion is mutual: this function reaches translateExtra and
// translateBase, which call translatedWhole, which calls this one again.
std::string translateNested(std::string_view text, ResolvedLanguage language, int depth);

// A variable part translated whole, up to a nesting depth: deeper (a text whose cause carries
// "error: " many times over, say from a server's answer) only its fragments are replaced, so the
// stack stays bounded whatever the text.
constexpr int kMaxNesting = 8;

std::string translatedWhole(std::string_view v, ResolvedLanguage language, int depth) {
    // `depth` starts at 0 in translate, so depths 0 to 8 can each translate one layer. Of ten
    // "error: " in a row nine are translated; the tenth and what follows it only have their
    // fragments replaced.
    if (depth >= kMaxNesting) return replaceFragments(v, language);
    return translateNested(v, language, depth + 1);
}

// Gives nothing when the matching rule has no template in the language's table or when no step
// changes the text; the caller then goes on with English. The first rule that matches decides:
// later rules and the fragment step are not tried after it.
std::optional<std::string> translateExtra(std::string_view text, ResolvedLanguage language, int depth) {
    for (const WholeText& whole : kWholeTexts) {
        if (whole.core != text || whole.key.empty()) continue;
        if (const std::string* translated = l10n_tables::extraText(language, whole.key)) return *translated;
    }
    for (const Rule& rule : kRules) {
        const auto v = variablePart(rule, text);
        if (!v) continue;
        std::string treated;
        switch (rule.treatment) {
            case Treatment::asIs: treated = std::string(*v); break;
            case Treatment::translatedWhole: treated = translatedWhole(*v, language, depth); break;
            case Treatment::fragments:
            case Treatment::linkModes: treated = replaceFragments(*v, language); break;
            case Treatment::trimBrackets: treated = trimBrackets(*v); break;
        }
        const std::string key = "core.tpl." + std::string(rule.name);
        const std::string* format = l10n_tables::extraText(language, key);
        // Giving nothing here drops the treated V as well. The English path treats V afresh, so
        // the sentence does not mix an English template with a V in the extra language.
        if (format == nullptr) return std::nullopt;
        return fillTemplate(*format, treated);
    }
    std::string replaced = replaceFragments(text, language);
    // An unchanged text means that no fragment was known, and the English whole texts may still
    // hold it. Once a fragment has been replaced the text is returned as it stands, its other
    // words untouched.
    if (replaced == text) return std::nullopt;
    return replaced;
}

// Steps of English and Traditional Chinese after the whole texts: the rules, then the fragments.
std::string translateBase(std::string_view text, ResolvedLanguage target, int depth) {
    const auto apply = [&](const Rule& rule, std::string_view v) {
        std::string treated;
        if (rule.ours) {
            // Brackets are trimmed before the fragments are replaced, because for English that
            // replacement turns "）" into ")", which trimBrackets does not recognise: V "timeout）"
            // would end up as "(timeout))" in the template.
            treated = replaceFragments(rule.treatment == Treatment::trimBrackets ? trimBrackets(v) : std::string(v), target);
        } else if (rule.treatment == Treatment::translatedWhole) {
            // `target` is English or Traditional Chinese, never an extra language, so a nested
            // text below an English fallback is translated into English too.
            treated = translatedWhole(v, target, depth);
        } else if (rule.treatment == Treatment::linkModes) {
            treated = replaceLinkModes(v, target);
        } else {
            treated = std::string(v);
        }
        return fillTemplate(target == ResolvedLanguage::zhHant ? rule.zhHant : rule.en, treated);
    };
    // This order differs from that of kRules: "wan_start_fail" is tried second here, but after
    // twenty other rules in the extra languages.
    for (const std::string_view name : kEnglishOrder) {
        for (const Rule& rule : kRules) {
            if (rule.name != name) continue;
            if (const auto v = variablePart(rule, text)) return apply(rule, *v);
        }
    }
    for (const Rule& rule : kRules) {
        if (!rule.ours) continue;
        if (const auto v = variablePart(rule, text)) return apply(rule, *v);
    }
    // This last step cannot fail: a text without a known fragment comes back in the core's
    // wording.
    return replaceFragments(text, target);
}

std::string translateNested(std::string_view text, ResolvedLanguage language, int depth) {
    // The core's Simplified Chinese passes unchanged, an "error: " prefix included.
    if (language == ResolvedLanguage::zhHans || text.empty()) return std::string(text);
    if (isExtra(language)) {
        if (auto translated = translateExtra(text, language, depth)) return std::move(*translated);
    }
    const ResolvedLanguage target = language == ResolvedLanguage::zhHant ? ResolvedLanguage::zhHant : ResolvedLanguage::en;
    // An extra language compares the whole texts a second time here, because translateExtra passes
    // over rows without a key or a table entry. "未获取到有效的正式发布版本信息" has no key and gets its English
    // wording at this point.
    for (const WholeText& whole : kWholeTexts) {
        if (whole.core == text) return std::string(target == ResolvedLanguage::zhHant ? whole.zhHant : whole.en);
    }
    return translateBase(text, target, depth);
}

}  // namespace

std::string CoreTextTranslator::translate(std::string_view text, ResolvedLanguage language) {
    return translateNested(text, language, 0);
}

}  // namespace quorvi::app
