// The two ways of reading path text. The windows style holds the product's own rules
// (drive letters, "\", case-insensitive keys); the posix style is their Linux meaning
// (mount points, "/", case-sensitive keys). Both are pure and mirror the native side,
// so that a key built here finds the record the native side sent.

/**
 * @typedef {object} PathStyle
 * @property {"windows" | "posix"} name
 * @property {string} separator
 * @property {string} defaultRoot the root shown before anything is known
 * @property {(path: string) => string} key lookup key of a path
 * @property {(text: string) => string} normalizeScanRoot roots given to a scan or refresh
 * @property {(text: string) => string} normalizeArg path arguments of commands
 * @property {(text: string) => string} normalizeChannelPath paths sent by an assistant; gives a key
 * @property {(path: string) => boolean} isLocalDrivePath an absolute path on a local volume
 * @property {(path: string) => string} parentOf the parent directory, "" when there is none
 * @property {(path: string) => string} nameOf the last segment, or the whole path for a volume root
 * @property {(path: string, root: string) => boolean} pathWithin path equals root or lies below it
 * @property {(path: string, mounts: readonly string[]) => string} volumeRoot
 *   root of the volume holding path, "" when path is not a local drive path
 * @property {(paths: readonly string[], mounts: readonly string[]) => string} volumeScopeKey
 *   keys of the volume roots that the paths touch, sorted, unique, joined with ","
 * @property {SystemWords} words what the system's own parts are called on it
 */

/**
 * Whole texts (so that each can be translated as one) that name the system's own parts.
 * @typedef {object} SystemWords
 * @property {string} openFolder the menu item that shows a folder in the file manager
 * @property {string} selectHint the file ranking's hint about showing a file there
 * @property {string} migrateItem the menu item that moves a directory behind a link
 * @property {string} unseen what a whole-volume scan cannot see, for the gap's tooltip
 * @property {string} migrateUndoHint the migration dialog's tooltip of its undo button
 * @property {string} migrateRefusedAdvice the card under a pre-check that refuses
 * @property {string} movedKind the tooltip's kind of a directory moved away, its link in its place
 * @property {string} buildCacheAdvice the guidance for build caches, which may simply move
 * @property {string} aiLinkAction the AI dialog's label of the link as the recommended way
 * @property {string} aiCudaVia how CUDA's data moves: behind a link
 * @property {string} aiNodeModulesVia how node_modules moves: behind a link, unnoticed
 * @property {string} aiDockerVia how Docker Desktop's disk moves: in its settings, not by a link
 * @property {string} aiUnknownAdvice the AI dialog's card for a directory no row knows
 * @property {string} aiDirectMigrate the AI dialog's button that opens the migration dialog
 * @property {string} aiMigrateReason the reason of the migrate item in the proposal example
 * @property {string} aiProposalScopes the instruction's note that proposals are kept per volume
 * @property {string} aiExecution the instruction's step on who executes what
 * @property {string} aiRedirectRule the instruction's rule that redirects become notes
 * @property {string} aiSkillClean the skill instruction for a cache; "{path}" is the directory
 * @property {string} aiSkillMigrate the skill instruction to move a directory; "{path}" is the
 *   directory, "{how}" the advice on redirecting it
 * @property {string} aboutTagline the about dialog's line on what the program does
 */

/** The virtual root above all volumes: one backslash, which no real absolute path equals. */
export const THISPC = "\\";

/**
 * Scope key: the roots' keys, empty ones dropped, sorted, joined with ",".
 * @param {PathStyle} style
 * @param {readonly string[]} roots
 */
export function scopeKey(style, roots) {
  return roots
    .filter((r) => r !== "")
    .map((r) => style.key(r))
    .sort(byteOrder)
    .join(",");
}

/**
 * The bytes a text stands for on the native side: UTF-8, except that the lone surrogates
 * U+DC80..U+DCFF carry the bytes of file names that are not valid UTF-8.
 * @param {string} s
 */
function nativeBytes(s) {
  /** @type {number[]} */
  const bytes = [];
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (
      c >= 0xdc80 &&
      c <= 0xdcff &&
      !(i > 0 && s.charCodeAt(i - 1) >= 0xd800 && s.charCodeAt(i - 1) <= 0xdbff)
    ) {
      bytes.push(c - 0xdc00);
      continue;
    }
    const cp = /** @type {number} */ (s.codePointAt(i));
    if (cp > 0xffff) i++;
    bytes.push(...utf8.encode(String.fromCodePoint(cp)));
  }
  return bytes;
}

/**
 * Ascending order of the native bytes, as the native side sorts.
 * @param {string} a
 * @param {string} b
 */
function byteOrder(a, b) {
  const x = nativeBytes(a);
  const y = nativeBytes(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) {
    if (x[i] !== y[i]) return x[i] - y[i];
  }
  return x.length - y.length;
}

const utf8 = new TextEncoder();

// Unicode White_Space, the set the native side trims (String.prototype.trim differs:
// it also takes U+FEFF and leaves U+0085).
const TRIM =
  /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;

/** @param {string} s */
function trim(s) {
  return s.replace(TRIM, "");
}

/**
 * Number of characters (code points), as the native side counts them.
 * @param {string} s
 */
function charCount(s) {
  return [...s].length;
}

/** @param {string} s */
function byteLength(s) {
  return nativeBytes(s).length;
}

/**
 * @param {string} s
 * @param {string} ch
 * @param {number} keep never shorten below this many characters
 */
function stripTrailing(s, ch, keep) {
  let end = s.length;
  while (end > keep && s[end - 1] === ch) end--;
  return s.slice(0, end);
}

/** @param {string} s */
function stripQuotes(s) {
  let a = 0;
  let b = s.length;
  while (a < b && s[a] === '"') a++;
  while (b > a && s[b - 1] === '"') b--;
  return s.slice(a, b);
}

/** @param {string} s */
function isDriveLetter(s) {
  return /^[A-Za-z]$/.test(s);
}

/** @param {string} path */
function winIsLocal(path) {
  return path.length >= 3 && isDriveLetter(path[0]) && path[1] === ":" && path[2] === "\\";
}

/** @type {PathStyle} */
export const windowsStyle = Object.freeze({
  name: /** @type {const} */ ("windows"),
  separator: "\\",
  defaultRoot: "C:\\",
  words: Object.freeze({
    openFolder: "在资源管理器中打开",
    selectHint: "双击定位所在目录 · 「定位」在资源管理器中选中 · 顶部可按名称搜索（含目录）",
    migrateItem: "迁移此目录（junction）…",
    unseen:
      "扫描器看不到的部分：System Volume Information（还原点）等受保护目录、NTFS 元数据（$MFT/USN 日志）、无权限目录",
    migrateUndoHint: "验证相关软件可用后，可一键撤销：删 junction 并把数据搬回原位",
    migrateRefusedAdvice:
      "系统文件与被程序写死的数据目录不适合 junction 迁移——请到对应软件的设置里修改存储位置（虚拟内存、Docker、WSL、OneDrive、Steam 等常见项的改法见本页指引）。",
    buildCacheAdvice: "这类目录可直接用 junction 迁移，构建工具对路径透明，无需在软件里改。",
    movedKind: " · 已迁移的目录（此处为 junction）",
    aiLinkAction: "junction 目录联接（对程序透明）",
    aiCudaVia: "无官方重定向，junction 兜底",
    aiNodeModulesVia: "直接迁移（构建工具对 junction 透明）",
    aiDockerVia: "Settings → Resources 官方迁移（勿 junction）",
    aiUnknownAdvice:
      "按通用流程处理：junction 方式迁移对绝大多数程序透明；若里面有可再生的缓存/临时文件，也可以让 AI 先分析哪些能安全清理。",
    aiDirectMigrate: "直接 junction 迁移…",
    aiMigrateReason: "为什么值得 junction 迁移",
    aiProposalScopes:
      "提案按范围（盘符）并存：范围含多个盘时，可逐盘分析、每盘各回传一份提案（哪些盘以第 0 步确认的本次范围为准），用户会逐个确认——不要等所有盘都分析完才回传，也不要分析范围之外的盘；",
    aiExecution:
      "第 3 步·执行约定：我会在 Vastmere 弹出的确认面板里勾选，migrate 项由 Vastmere 事务引擎执行（复制→校验→junction，失败源目录原样保留）——你不要直接操作我的文件系统。",
    aiRedirectRule:
      "· 官方配置重定向类（GRADLE_USER_HOME、PIP_CACHE_DIR、Docker/WSL 数据盘等）一律放 note 项写清改法，不要提议 migrate。",
    aiSkillClean:
      "请使用 corvane skill 分析「{path}」：先 audit 确认哪些是可再生缓存，列出可安全清理清单征求我确认；其余部分如体积可观可迁移到剩余空间最大的 NTFS 盘并保留 undo 台账。",
    aiSkillMigrate:
      "请使用 corvane skill 迁移「{path}」到剩余空间最大的 NTFS 盘：{how}；无法重定向的部分用 NTFS junction 兜底；迁移前预占位，完成后 audit 验证，保留 manifest 台账与 undo 能力。",
    aboutTagline: "看清每一寸磁盘 —— 实时方块图 · 列表 · 大文件榜 · junction 迁移",
  }),

  key(path) {
    return path.toLowerCase();
  },

  normalizeScanRoot(text) {
    let s = trim(text).replaceAll("/", "\\");
    s = s.replace(/\\{2,}/g, "\\");
    if (/^[A-Za-z]:\\*$/.test(s)) s = s[0].toUpperCase() + ":\\";
    return s;
  },

  normalizeArg(text) {
    const s = trim(text);
    // A bare drive root keeps its backslash; the native rule counts bytes.
    return byteLength(s) > 3 ? stripTrailing(s, "\\", 0) : s;
  },

  normalizeChannelPath(text) {
    let s = stripQuotes(trim(text)).replaceAll("/", "\\");
    let chars = charCount(s);
    if (chars === 2 && s.endsWith(":")) {
      s += "\\";
      chars++;
    }
    for (; chars > 3 && s.endsWith("\\"); chars--) s = s.slice(0, -1);
    return s.toLowerCase();
  },

  isLocalDrivePath: winIsLocal,

  parentOf(path) {
    const cut = path.lastIndexOf("\\");
    if (cut < 1) return "";
    let parent = path.slice(0, cut);
    if (parent.length <= 3 && !parent.endsWith("\\")) parent += "\\";
    return parent === path ? "" : parent;
  },

  nameOf(path) {
    return path.slice(path.lastIndexOf("\\") + 1) || path;
  },

  pathWithin(path, root) {
    const p = path.toLowerCase();
    const r = root.toLowerCase();
    if (p === r) return true;
    return p.startsWith(r.endsWith("\\") ? r : r + "\\");
  },

  volumeRoot(path) {
    return winIsLocal(path) ? path.slice(0, 3).toUpperCase() : "";
  },

  volumeScopeKey(paths) {
    /** @type {Set<string>} */
    const roots = new Set();
    for (const p of paths) {
      const s = trim(p).replaceAll("/", "\\").toLowerCase();
      if (s.length >= 3 && s[1] === ":" && /^[a-z]$/.test(s[0])) roots.add(s[0] + ":\\");
    }
    return [...roots].sort(byteOrder).join(",");
  },
});

/** @param {string} text */
function posixArg(text) {
  return stripTrailing(trim(text), "/", 1);
}

/** @param {string} path */
function posixIsLocal(path) {
  return path.startsWith("/");
}

/**
 * @param {string} path
 * @param {string} root
 */
function posixWithin(path, root) {
  if (path === root) return true;
  return path.startsWith(root.endsWith("/") ? root : root + "/");
}

/**
 * The longest mount point that holds the path.
 * @param {string} path
 * @param {readonly string[]} mounts
 */
function posixVolumeRoot(path, mounts) {
  if (!posixIsLocal(path)) return "";
  const p = stripTrailing(path.replace(/\/{2,}/g, "/"), "/", 1);
  // "/" holds every absolute path, listed or not.
  let best = "/";
  for (const m of mounts) {
    if (posixIsLocal(m) && m.length > best.length && posixWithin(p, m)) best = m;
  }
  return best;
}

/** @type {PathStyle} */
export const posixStyle = Object.freeze({
  name: /** @type {const} */ ("posix"),
  separator: "/",
  defaultRoot: "/",
  words: Object.freeze({
    openFolder: "在文件管理器中打开",
    selectHint: "双击定位所在目录 · 「定位」在文件管理器中选中 · 顶部可按名称搜索（含目录）",
    migrateItem: "迁移此目录（符号链接）…",
    unseen: "扫描器看不到的部分：无权限目录、文件系统自身的元数据与日志、为 root 保留的块",
    migrateUndoHint: "验证相关软件可用后，可一键撤销：删除符号链接并把数据搬回原位",
    migrateRefusedAdvice:
      "系统文件与被程序写死的数据目录不适合符号链接迁移——请到对应软件的设置里修改存储位置（交换文件、Docker、Flatpak、Snap、Steam 等常见项的改法见本页指引）。",
    buildCacheAdvice: "这类目录可直接用符号链接迁移，构建工具对路径透明，无需在软件里改。",
    movedKind: " · 已迁移的目录（此处为符号链接）",
    aiLinkAction: "目录符号链接（对程序透明）",
    aiCudaVia: "无官方重定向，符号链接兜底",
    aiNodeModulesVia: "直接迁移（构建工具对符号链接透明）",
    aiDockerVia: "Settings → Resources 官方迁移（勿用符号链接）",
    aiUnknownAdvice:
      "按通用流程处理：符号链接方式迁移对绝大多数程序透明；若里面有可再生的缓存/临时文件，也可以让 AI 先分析哪些能安全清理。",
    aiDirectMigrate: "直接符号链接迁移…",
    aiMigrateReason: "为什么值得符号链接迁移",
    aiProposalScopes:
      "提案按范围（挂载点）并存：范围含多个盘时，可逐盘分析、每盘各回传一份提案（哪些盘以第 0 步确认的本次范围为准），用户会逐个确认——不要等所有盘都分析完才回传，也不要分析范围之外的盘；",
    aiExecution:
      "第 3 步·执行约定：我会在 Vastmere 弹出的确认面板里勾选，migrate 项由 Vastmere 事务引擎执行（复制→校验→符号链接，失败源目录原样保留）——你不要直接操作我的文件系统。",
    aiRedirectRule:
      "· 官方配置重定向类（GRADLE_USER_HOME、PIP_CACHE_DIR、Docker 数据目录等）一律放 note 项写清改法，不要提议 migrate。",
    aiSkillClean:
      "请使用 corvane skill 分析「{path}」：先 audit 确认哪些是可再生缓存，列出可安全清理清单征求我确认；其余部分如体积可观可迁移到剩余空间最大的盘并保留 undo 台账。",
    aiSkillMigrate:
      "请使用 corvane skill 迁移「{path}」到剩余空间最大的盘：{how}；无法重定向的部分用符号链接兜底；迁移前预占位，完成后 audit 验证，保留 manifest 台账与 undo 能力。",
    aboutTagline: "看清每一寸磁盘 —— 实时方块图 · 列表 · 大文件榜 · 符号链接迁移",
  }),

  // Linux names are case-sensitive: lower-casing would merge "A" and "a".
  key(path) {
    return path;
  },

  normalizeScanRoot(text) {
    const s = trim(text).replace(/\/{2,}/g, "/");
    return stripTrailing(s, "/", 1);
  },

  normalizeArg: posixArg,

  normalizeChannelPath(text) {
    return stripTrailing(stripQuotes(trim(text)), "/", 1);
  },

  isLocalDrivePath: posixIsLocal,

  parentOf(path) {
    const cut = path.lastIndexOf("/");
    if (cut < 0 || path === "/") return "";
    return cut === 0 ? "/" : path.slice(0, cut);
  },

  nameOf(path) {
    return path.slice(path.lastIndexOf("/") + 1) || path;
  },

  pathWithin: posixWithin,
  volumeRoot: posixVolumeRoot,

  volumeScopeKey(paths, mounts) {
    /** @type {Set<string>} */
    const roots = new Set();
    for (const p of paths) {
      const r = posixVolumeRoot(trim(p), mounts);
      if (r) roots.add(r);
    }
    return [...roots].sort(byteOrder).join(",");
  },
});

/**
 * The style a host names; the windows style, the product's own, when none is named.
 * @param {string | undefined | null} name
 * @returns {PathStyle}
 */
export function pathStyleNamed(name) {
  return name === "posix" ? posixStyle : windowsStyle;
}
