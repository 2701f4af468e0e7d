/*
 * Holds the operators' dashboard as one self-contained HTML page compiled into the binary. The
 * page carries no service data itself. Its script fetches api/status every 5 s with the token and
 * fills the status cards, the per-group terminal tiles and the recent-events table from the JSON.
 * On 401 it shows a token box instead.
 */
#include "ops/dashboard_page.h"

namespace brivel::ops {
namespace {

// The token comes from sessionStorage, or from a #token=... fragment, which is stored and then
// removed from the address bar with replaceState. The fetch path is relative, so the page follows
// whatever prefix serves "/". Every JSON value reaches innerHTML through esc, which turns & < > "
// and ' into entities. The badge shows 运行正常 when ready, else the phase, and 未就绪 when running but
// not ready. The pending-links card turns red above 100 and offline terminals get red tiles. After
// each successful render the body gets data-loaded.
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>食堂运行看板 - BrivelSvc</title>
<style>
:root{--bg:#f3f5f8;--card:#fff;--ink:#1d2733;--mute:#6b7785;--ok:#1f9d55;--okbg:#e6f6ec;--bad:#d64545;--badbg:#fdeaea;--warn:#c27c0e;--line:#e2e7ee}
*{box-sizing:border-box}
body{margin:0;font:15px/1.5 "Noto Sans CJK SC","Microsoft YaHei","PingFang SC",sans-serif;background:var(--bg);color:var(--ink)}
header{display:flex;align-items:center;gap:16px;padding:14px 24px;background:#1d2733;color:#fff}
header h1{font-size:20px;margin:0;font-weight:600}
header .meta{color:#aab6c4;font-size:13px}
header .spacer{flex:1}
.badge{display:inline-block;padding:2px 10px;border-radius:999px;font-size:13px;font-weight:600}
.badge.ok{background:var(--ok);color:#fff}.badge.bad{background:var(--bad);color:#fff}.badge.wait{background:var(--warn);color:#fff}
main{padding:20px 24px;max-width:1400px;margin:0 auto}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(170px,1fr));gap:12px;margin-bottom:20px}
.card{background:var(--card);border-radius:10px;padding:14px 16px;box-shadow:0 1px 2px rgba(0,0,0,.06)}
.card .k{color:var(--mute);font-size:13px}.card .v{font-size:26px;font-weight:700;margin-top:2px}
.card .s{color:var(--mute);font-size:12px}
.card.bad{background:var(--badbg)}.card.bad .v{color:var(--bad)}
.card.ok .v{color:var(--ok)}
h2{font-size:16px;margin:22px 0 10px;display:flex;gap:10px;align-items:baseline}
h2 .s{color:var(--mute);font-size:13px;font-weight:400}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(230px,1fr));gap:10px}
.term{background:var(--card);border-radius:10px;padding:12px 14px;border-left:6px solid var(--ok);box-shadow:0 1px 2px rgba(0,0,0,.06)}
.term.offline{background:var(--badbg);border-left-color:var(--bad)}
.term .top{display:flex;justify-content:space-between;align-items:center}
.term .name{font-weight:700;font-size:16px}
.term .state{font-size:12px;font-weight:700;padding:1px 8px;border-radius:999px;background:var(--okbg);color:var(--ok)}
.term.offline .state{background:var(--bad);color:#fff}
.term .dish{margin-top:6px;font-size:15px}.term .price{font-weight:700;color:#0b5cad}
.term .sub{color:var(--mute);font-size:12px;margin-top:4px}
table{width:100%;border-collapse:collapse;background:var(--card);border-radius:10px;overflow:hidden}
td,th{padding:7px 12px;border-bottom:1px solid var(--line);text-align:left;font-size:13px;vertical-align:top}
th{color:var(--mute);font-weight:600;background:#fafbfc}
tr.urgent td{color:var(--bad)}
.empty{color:var(--mute);padding:10px 0}
#auth{display:none;background:var(--badbg);padding:12px 16px;border-radius:10px;margin-bottom:16px}
#auth input{padding:6px 8px;font-size:14px;width:260px}
#auth button{padding:6px 14px;font-size:14px}
#err{color:var(--bad);font-size:13px}
</style>
</head>
<body>
<header>
  <h1>食堂运行看板</h1>
  <span class="meta" id="svc">BrivelSvc</span>
  <span class="spacer"></span>
  <span id="phase" class="badge wait">连接中</span>
  <span class="meta" id="updated"></span>
</header>
<main>
  <div id="auth">此页面需要访问令牌：<input id="token" type="password" placeholder="sAdminToken"> <button id="save">确定</button></div>
  <div id="err"></div>
  <section class="cards" id="cards"></section>
  <section id="groups"></section>
  <h2>最近事件 <span class="s">错误及以上级别的日志</span></h2>
  <table><thead><tr><th style="width:170px">时间</th><th style="width:70px">级别</th><th style="width:110px">日志</th><th>内容</th></tr></thead><tbody id="events"></tbody></table>
</main>
<script>
"use strict";
const REFRESH_MS = 5000;
let token = sessionStorage.getItem("brivelToken") || "";
const m = location.hash.match(/token=([^&]+)/);
if (m) { token = decodeURIComponent(m[1]); sessionStorage.setItem("brivelToken", token); history.replaceState(null, "", location.pathname); }
const $ = (id) => document.getElementById(id);
function esc(s) { return String(s == null ? "" : s).replace(/[&<>"']/g, c => ({"&":"&amp;","<":"&lt;",">":"&gt;","\"":"&quot;","'":"&#39;"}[c])); }
function card(k, v, s, cls) { return `<div class="card ${cls || ""}"><div class="k">${esc(k)}</div><div class="v">${esc(v)}</div><div class="s">${esc(s || "")}</div></div>`; }
function render(d) {
  $("svc").textContent = `${d.service.name} · 版本 ${d.service.version} · 启动于 ${d.service.started}`;
  const phase = $("phase");
  if (d.ready.ok) { phase.className = "badge ok"; phase.textContent = "运行正常"; }
  else if (d.service.phase === "starting") { phase.className = "badge wait"; phase.textContent = "启动中"; }
  else if (d.service.phase === "stopping") { phase.className = "badge wait"; phase.textContent = "停止中"; }
  else { phase.className = "badge bad"; phase.textContent = "未就绪"; }
  phase.title = d.ready.reason;
  $("updated").textContent = "更新于 " + d.service.now;
  const t = d.terminals, off = t.registered - t.live;
  $("cards").innerHTML =
    card("终端在线", `${t.live} / ${t.registered}`, off > 0 ? `${off} 台离线` : "全部在线", off > 0 ? "bad" : "ok") +
    card("今日称重", d.weighings_today, "次计价") +
    card("待写链接", d.link_jobs.pending, `已写 ${d.link_jobs.written} · 失败 ${d.link_jobs.failed}`, d.link_jobs.pending > 100 ? "bad" : "") +
    card("数据库", d.database.ok ? "正常" : "异常", d.database.ok ? `忙 ${d.database.busy} · 闲 ${d.database.idle}` : d.database.state, d.database.ok ? "ok" : "bad") +
    card("支付平台", d.platform.state, d.platform.present ? "" : "本版本未接入") +
    card("工作模式", d.work_mode.mode || "—", d.work_mode.text) +
    card("当前餐段", d.meal.name || d.meal.code || "—", d.meal.date);
  let html = "";
  for (const g of d.groups) {
    const live = g.terminals.filter(x => x.live).length;
    html += `<h2>${esc(g.name)} <span class="s">${live} / ${g.terminals.length} 在线</span></h2><div class="grid">`;
    for (const x of g.terminals) {
      const state = x.live ? "live" : "offline";
      html += `<div class="term ${state}" data-sn="${esc(x.sn)}" data-pos="${esc(x.pos)}" data-state="${state}">` +
        `<div class="top"><span class="name">${esc(x.name || ("终端 " + x.pos))}</span><span class="state">${x.live ? "在线" : "离线"}</span></div>` +
        `<div class="dish">${x.dish ? esc(x.dish) + ` <span class="price">¥${esc(x.price)}</span>` : '<span class="sub">当前无菜品</span>'}</div>` +
        `<div class="sub">编号 ${esc(x.pos)} · 序列号 ${esc(x.sn)}</div>` +
        `<div class="sub">${x.last_seen ? "最后联系 " + esc(x.last_seen) : "近期无联系"}</div></div>`;
    }
    html += "</div>";
  }
  $("groups").innerHTML = html || '<p class="empty">暂无终端</p>';
  $("events").innerHTML = d.events.length ? d.events.map(e =>
    `<tr class="${e.urgent ? "urgent" : ""}"><td>${esc(e.time)}</td><td>${esc(e.level)}</td><td>${esc(e.log)}</td><td>${esc(e.text)}</td></tr>`).join("")
    : '<tr><td colspan="4" class="empty">暂无事件</td></tr>';
  document.body.dataset.loaded = "1";
}
async function refresh() {
  try {
    const r = await fetch("api/status", { headers: token ? { "Authorization": "Bearer " + token } : {}, cache: "no-store" });
    if (r.status === 401) { $("auth").style.display = "block"; $("err").textContent = ""; return; }
    $("auth").style.display = "none";
    if (!r.ok) throw new Error("HTTP " + r.status);
    render(await r.json());
    $("err").textContent = "";
  } catch (e) {
    $("err").textContent = "无法连接服务：" + e.message;
    const phase = $("phase"); phase.className = "badge bad"; phase.textContent = "连接中断";
  }
}
$("save").onclick = () => { token = $("token").value.trim(); sessionStorage.setItem("brivelToken", token); refresh(); };
refresh();
setInterval(refresh, REFRESH_MS);
</script>
</body>
</html>
)PAGE";

}  // namespace

// The view points at a constexpr string with static storage, so it stays valid for the whole
// program; the "/" route copies it into each body. render reads service, ready, terminals,
// weighings_today, link_jobs, database, platform, work_mode, meal, groups and events from the
// JSON. If any of these is missing, render throws inside refresh, which then shows 无法连接服务 and the
// 连接中断 badge.
std::string_view DashboardPage() { return kPage; }

}  // namespace brivel::ops
