// The texts of the AI dialog that depend on nothing but their inputs: what a directory is
// known to be, which roots an analysis covers, and the instructions the user copies into an
// assistant — for the scan mode the channel's commands, for the skill mode one request.

import { dlText } from "./i18n.js";
import { GENERAL_CARD, migrationGuidance } from "./migrate-guidance.js";
import { THISPC } from "./path-style.js";
import { isSystemPath } from "./system-paths.js";

export { isSystemPath };

/** @typedef {import("./path-style.js").PathStyle} PathStyle */
/** @typedef {import("./path-style.js").SystemWords} SystemWords */
/** @typedef {"redirect" | "junction" | "clean" | "tool"} AiAction */
/** @typedef {"fresh" | "reuse"} DataChoice */

/**
 * @typedef {object} KnowledgeRow
 * @property {RegExp} pattern tested against the path, case ignored; either separator
 * @property {string} tool
 * @property {string | ((words: SystemWords) => string)} via a function where the text names
 *   the link, whose word differs between the systems
 * @property {AiAction} action
 */

/**
 * @typedef {object} Knowledge
 * @property {string} tool
 * @property {string} via
 * @property {AiAction} action
 */

/**
 * @typedef {object} ChannelInfo
 * @property {number} port
 * @property {string} token
 * @property {boolean} enabled
 */

/** @type {readonly KnowledgeRow[]} */
export const AI_KB = [
  { pattern: /\.gradle(?:[\\/]|$)/i, tool: "Gradle", via: "GRADLE_USER_HOME 环境变量", action: "redirect" },
  {
    pattern: /\.m2(?:[\\/]|$)|repository/i,
    tool: "Maven",
    via: "settings.xml 的 localRepository",
    action: "redirect",
  },
  {
    pattern: /\.cargo|\.rustup/i,
    tool: "cargo / rustup",
    via: "CARGO_HOME / RUSTUP_HOME 环境变量",
    action: "redirect",
  },
  // "anaconda" and "miniconda" hold "conda".
  { pattern: /conda/i, tool: "Conda", via: ".condarc 的 envs_dirs/pkgs_dirs", action: "redirect" },
  // "pip\cache" is "pip" before a separator.
  { pattern: /pip(?:[\\/]|$)/i, tool: "pip", via: "PIP_CACHE_DIR 环境变量", action: "redirect" },
  { pattern: /npm-cache|\.npm/i, tool: "npm", via: "npm config set cache", action: "redirect" },
  { pattern: /go[\\/](?:pkg|mod)/i, tool: "Go", via: "GOPATH / GOMODCACHE 环境变量", action: "redirect" },
  { pattern: /huggingface/i, tool: "HuggingFace", via: "HF_HOME 环境变量", action: "redirect" },
  {
    pattern: /jetbrains/i,
    tool: "JetBrains IDE",
    via: "idea.properties 可改 system/config 位置",
    action: "redirect",
  },
  { pattern: /cuda(?:[\\/]|$)/i, tool: "CUDA Toolkit", via: (w) => w.aiCudaVia, action: "junction" },
  { pattern: /node_modules/i, tool: "npm/yarn 项目", via: (w) => w.aiNodeModulesVia, action: "junction" },
  { pattern: /\.cache(?:[\\/]|$)/i, tool: "通用缓存", via: "多为可再生产物，可迁移或清理", action: "clean" },
  {
    pattern: /electron|squirreltemp/i,
    tool: "Electron 更新缓存",
    via: "多为旧版本安装包，可安全清理",
    action: "clean",
  },
  {
    pattern: /docker.*\.vhdx|ext4\.vhdx/i,
    tool: "Docker Desktop",
    via: (w) => w.aiDockerVia,
    action: "tool",
  },
  {
    pattern: /lxss|wsl(?:[\\/]|$)/i,
    tool: "WSL",
    via: "wsl --export / --import（勿直接搬）",
    action: "tool",
  },
  { pattern: /onedrive/i, tool: "OneDrive", via: "OneDrive 设置内更改位置", action: "tool" },
  // "steamapps" holds "steam".
  { pattern: /steam/i, tool: "Steam", via: "Steam → 存储 → 库文件夹移动", action: "tool" },
];

/**
 * What a directory is known to be: the first row of the table that matches, else the first
 * card of the migration guidance that does (to be moved in its program), else null.
 * @param {string} path
 * @param {SystemWords} words
 * @returns {Knowledge | null}
 */
export function aiKnowledge(path, words) {
  for (const row of AI_KB) {
    if (!row.pattern.test(path)) continue;
    const via = typeof row.via === "function" ? row.via(words) : row.via;
    return { tool: row.tool, via, action: row.action };
  }
  const card = migrationGuidance([path], words)[0];
  if (card === GENERAL_CARD) return null;
  return { tool: card.title, via: card.advice, action: "tool" };
}

/**
 * The label of a recommended action.
 * @param {AiAction} action
 * @param {SystemWords} words
 */
export function actionLabel(action, words) {
  switch (action) {
    case "redirect":
      return "官方配置重定向（最干净，软件无感）";
    case "junction":
      return words.aiLinkAction;
    case "clean":
      return "可清理缓存（先列清单再删）";
    default:
      return "到软件内迁移（不适合直接搬）";
  }
}

/**
 * The roots an analysis covers: the roots chosen in the dialog, else the directory it was
 * opened for, else the current location (every root at the virtual root).
 * @param {{ scope: readonly string[] | null, path: string | null, curPath: string, roots: readonly string[] }} at
 * @returns {string[]}
 */
export function analysisRoots({ scope, path, curPath, roots }) {
  if (scope && scope.length) return [...scope];
  if (path) return [path];
  if (curPath === THISPC) return [...roots];
  return [curPath];
}

/**
 * A path as a URL query value. The quote is encoded as well, so that a command stays whole
 * inside the shell's quotes; the lone surrogates that stand for bytes of names that are not
 * UTF-8 become those bytes.
 * @param {string} path
 */
export function encodePathQuery(path) {
  let out = "";
  for (const ch of path) {
    const c = /** @type {number} */ (ch.codePointAt(0));
    if (c >= 0xdc80 && c <= 0xdcff) out += "%" + (c - 0xdc00).toString(16).toUpperCase();
    else if (c >= 0xd800 && c <= 0xdfff) out += encodeURIComponent("\ufffd");
    else out += encodeURIComponent(ch);
  }
  return out.replaceAll("'", "%27");
}

/** @param {string} token */
function tokenHeader(token) {
  return '-H "X-Vastmere-Token: ' + token + '"';
}

/**
 * The body that starts a scan, for the shell's single quotes.
 * @param {readonly string[]} roots
 * @param {boolean} full
 */
export function startBody(roots, full) {
  const list = roots.map((r) => JSON.stringify(r)).join(", ");
  const body = '{"roots": [' + list + '], "policy": "refresh"' + (full ? ', "full": true' : "") + "}";
  return body.replaceAll("'", "\\u0027");
}

/**
 * The four lines that give an assistant the channel by hand.
 * @param {number} port
 * @param {string} token
 */
export function channelAccessText(port, token) {
  const url = "http://127.0.0.1:" + port;
  return [
    dlText("Vastmere AI 联动通道"),
    dlText("端点: ") + url,
    dlText("令牌: ") + token,
    dlText("示例: curl -s -H ") +
      '"X-Vastmere-Token: ' +
      token +
      '" "' +
      url +
      '/api/tree?depth=3"' +
      dlText("（响应几 KB，直接读 stdout）"),
  ].join("\n");
}

/**
 * @typedef {object} ScanInstructionInput
 * @property {PathStyle} style
 * @property {boolean} inHost the page runs in a host (the channel exists)
 * @property {ChannelInfo | null} channel
 * @property {readonly string[]} roots
 * @property {DataChoice} data
 * @property {boolean} full some root's data is summarized: the new scan must keep details
 * @property {string | null} focus the directory the dialog was opened for
 * @property {string} focusSize its size text, "" when unknown
 */

/** Commands sit on their own lines under the step that names them. */
const CMD = "    ";

/**
 * Whether the scan-mode instruction can name the channel.
 * @param {boolean} inHost
 * @param {ChannelInfo | null} channel
 * @returns {channel is ChannelInfo}
 */
export function channelReady(inHost, channel) {
  return inHost && channel !== null && channel.enabled && channel.port > 0;
}

/**
 * The scan-mode instruction: the assistant starts or reuses a scan over the channel, reads the
 * data and posts a proposal that the user confirms in the page.
 * @param {ScanInstructionInput} input
 */
export function scanInstruction(input) {
  const { style, channel, roots } = input;
  if (!input.inHost) return dlText("（AI 联动通道可在桌面客户端使用。）");
  if (!channelReady(input.inHost, channel)) {
    return dlText("（正在获取通道端点，稍候…若长时间无响应请重启应用。）");
  }
  const words = style.words;
  const base = "http://127.0.0.1:" + channel.port;
  const header = tokenHeader(channel.token);
  const parts = roots.map((r) => "path=" + encodePathQuery(r));
  /** @param {string} url */
  const read = (url) => "curl -sS --max-time 5 " + header + ' "' + url + '"';
  const reuse = input.data === "reuse";
  const status = read(base + "/api/status?" + parts.join("&") + "&policy=" + (reuse ? "reuse" : "auto"));
  const trees = parts.map((p) => read(base + "/api/tree?" + p + "&depth=4&min=100MB&flat=1"));
  const snapshots = parts.map((p) => read(base + "/api/scan?" + p + "&depth=3"));

  const lines = [dlText("请作为磁盘清理顾问，通过 Vastmere 分析数据。禁止用其他工具自行遍历磁盘。")];
  lines.push(
    (roots.length > 1
      ? dlText("本次分析范围为 ") + roots.join("、")
      : dlText("本次分析和提案范围仅限「") + (roots[0] ?? "") + dlText("」及其子目录")) + "。",
  );
  if (reuse) {
    lines.push(
      dlText("第 0 步·只读检查一次。请执行下方 GET 命令。"),
      CMD + status,
      "  " +
        dlText(
          "· 若 ready=false、scanning=true 或请求失败，告诉我现有数据不可用或扫描正在进行，然后结束。不要自动重试或轮询。",
        ),
      "  " + dlText("· 若 ready=true，说明结果已有 scanAgeSeconds 秒，根据 source 读取对应的数据。"),
    );
  } else {
    const start =
      "curl -sS --max-time 8 -X POST " +
      header +
      ' -H "Content-Type: application/json" --data-binary \'' +
      startBody(roots, input.full) +
      "' \"" +
      base +
      '/api/scan"';
    lines.push(
      dlText("第 0 步·按所选范围启动一次后台扫描。Vastmere 会按列表顺序逐盘扫描，盘内并行。执行下方命令。"),
      CMD + start,
      "  " +
        dlText(
          "· 仅在返回 started=true 时记录 scanId。若请求失败、超时或已有扫描在运行，请说明情况并结束，勿重发 POST。",
        ),
      "  " +
        dlText(
          "· 每 5 秒分次执行下方 GET。运行时使用 progress 的已访问文件、目录、已统计字节和完成扫描根数来报告进展。只要这些指标还在推进就继续等待。若连续 120 秒无推进，告知我当前 scanId 和进度，并保留本次任务供后续查询。",
        ),
      CMD + status,
      "  " +
        dlText(
          "· 仅在 scanId 与本次一致且 scanState=completed、ready=true 时取数。若 source=snapshot，另需 snapshotScanId 等于本次 scanId；扫描完成后最多再等 30 秒发布快照。若已停止或 scanId 改变，说明情况并结束。勿读取以前的快照或重新发起扫描。",
        ),
    );
  }
  lines.push(
    dlText("第 1 步·读取已有数据。"),
    "  " +
      dlText(
        "· 若状态返回 detailsLimited=true，目录总量包含已聚合内容，明细只保留部分目录。分析时请说明这一点。",
      ),
    "  " + dlText("· 若 source=detail，执行以下大小清单查询。"),
    CMD + trees.join("\n" + CMD),
    "  " +
      dlText(
        "· 若 source=snapshot，执行以下快照查询。快照可能只包含部分子项，请说明这一限制，并依据列出的条目分析。",
      ),
    CMD + snapshots.join("\n" + CMD),
    "  " + dlText("· 下钻只允许本次范围内的目录。读数失败时请结束并告知我。"),
  );
  const destRoot = style.name === "windows" ? "D:\\" : "/mnt/data";
  /** @param {Record<string, string>} item */
  const example = (item) =>
    "{" +
    Object.entries(item)
      .map(([k, v]) => JSON.stringify(k) + ": " + JSON.stringify(v))
      .join(", ") +
    "}";
  lines.push(
    dlText("第 2 步·分析并回传提案："),
    CMD + "curl -s -X POST " + header + ' -d "@proposal.json" ' + base + "/api/proposal",
    CMD + '{"summary": ' + JSON.stringify(dlText("一句话结论")) + ', "items": [',
    CMD +
      "  " +
      example({
        action: "migrate",
        src: dlText("绝对路径"),
        dest_root: destRoot,
        reason: dlText(words.aiMigrateReason),
      }) +
      ",",
    CMD +
      "  " +
      example({ action: "cleanup", src: "…", reason: dlText("可再生缓存/临时文件，说明为什么安全") }) +
      ",",
    CMD + "  " + example({ action: "note", src: "…", reason: dlText("需改软件配置才能迁的，给出具体改法") }),
    CMD + "]}",
    "  " + dlText(words.aiProposalScopes),
    dlText(words.aiExecution),
    dlText(words.aiRedirectRule),
  );
  if (input.focus) {
    const known = aiKnowledge(input.focus, words);
    lines.push(
      "",
      dlText("本次重点关注：「") +
        input.focus +
        "」" +
        (known ? dlText("（识别为 ") + dlText(known.tool) + "）" : "") +
        (input.focusSize ? dlText("，约 ") + input.focusSize : "") +
        "。",
    );
  }
  lines.push(
    dlText("执行结果：curl -s ") +
      header +
      " " +
      base +
      dlText("/api/proposal?id=<POST 返回的 id> 轮询（多盘提案并存，必带 id）。"),
  );
  return lines.join("\n");
}

/**
 * @typedef {object} SkillCard
 * @property {"none" | "system" | "known" | "unknown"} kind
 * @property {string} title
 * @property {string} text
 */

/**
 * The skill mode's card about the directory.
 * @param {string | null} path
 * @param {PathStyle} style
 * @returns {SkillCard}
 */
export function skillCard(path, style) {
  if (!path) {
    return {
      kind: "none",
      title: dlText("未选定目录"),
      text: dlText("深度处理针对单个目录——请先在方块/列表视图里右键一个目录再进此场景。"),
    };
  }
  if (isSystemPath(path, style)) {
    return {
      kind: "system",
      title: dlText("⛔ 系统目录 / 系统文件"),
      text: dlText("不适合迁移或清理，AI 也不会碰它（corvane 有硬性禁止清单）。"),
    };
  }
  const known = aiKnowledge(path, style.words);
  if (known) {
    return {
      kind: "known",
      title: dlText("识别为：") + dlText(known.tool),
      text: dlText("推荐方式：") + dlText(actionLabel(known.action, style.words)) + "——" + dlText(known.via),
    };
  }
  return { kind: "unknown", title: dlText("未识别的目录"), text: dlText(style.words.aiUnknownAdvice) };
}

/**
 * The skill-mode instruction for one directory.
 * @param {string} path
 * @param {PathStyle} style
 */
export function skillInstruction(path, style) {
  const words = style.words;
  if (isSystemPath(path, style)) {
    return (
      dlText("请检查「") +
      path +
      dlText("」是否有可安全清理的缓存或临时内容，列出清单征求我确认后再操作；系统核心文件一律不动。")
    );
  }
  const known = aiKnowledge(path, words);
  if (known?.action === "clean") return dlText(words.aiSkillClean).replace("{path}", () => path);
  if (known?.action === "tool") {
    return (
      "「" +
      path +
      dlText("」属于 ") +
      dlText(known.tool) +
      dlText(" 的数据，官方迁移方式：") +
      dlText(known.via) +
      dlText("。请协助我完成迁移（不要直接搬目录）。")
    );
  }
  const how = known
    ? dlText("该目录属于 ") + dlText(known.tool) + dlText("，优先走官方重定向（") + dlText(known.via) + "）"
    : dlText("优先检查所属软件是否支持官方改路径/重定向");
  // One pass, so that a path holding "{how}" stays as it is.
  return dlText(words.aiSkillMigrate).replace(/\{(path|how)\}/g, (_, k) => (k === "path" ? path : how));
}
