// Advice for files a migration could not move: data that belongs to a program is moved in
// that program's own settings, not behind a link. Matched against the locked paths, case
// ignored; each title is shown once, and a general card when nothing matches.

import { windowsStyle } from "./path-style.js";

/** @typedef {import("./path-style.js").SystemWords} SystemWords */

/**
 * @typedef {object} GuidanceCard
 * @property {string} title
 * @property {string} advice
 */

/**
 * @typedef {object} GuidanceRow
 * @property {(path: string) => boolean} matches the path lower-cased
 * @property {string} title
 * @property {string | ((words: SystemWords) => string)} advice a function where the text
 *   names the link, whose word differs between the systems
 */

/**
 * Whether the texts occur in the path in this order ("…" of the table: any run between).
 * @param {string} path
 * @param {string[]} parts lower case
 */
function inOrder(path, ...parts) {
  let at = 0;
  for (const part of parts) {
    const found = path.indexOf(part, at);
    if (found < 0) return false;
    at = found + part.length;
  }
  return true;
}

/**
 * Whether `name` is a whole component of the path, by either separator.
 * @param {string} path
 * @param {string} name lower case
 */
function hasComponent(path, name) {
  return path.split(/[\\/]/).includes(name);
}

/** @type {GuidanceRow[]} */
export const GUIDANCE = [
  {
    matches: (p) => p.includes("pagefile.sys") || p.includes("swapfile.sys"),
    title: "虚拟内存文件",
    advice:
      "这是系统页面文件，不能搬也不能删。请在「系统属性 → 高级 → 性能设置 → 高级 → 虚拟内存 → 更改」里把它设置到其他盘。",
  },
  {
    matches: (p) => p.includes("hiberfil.sys"),
    title: "休眠文件",
    advice:
      "这是休眠/快速启动文件，请在管理员命令行执行 powercfg /h /size 50 缩小，或 powercfg /h off 关闭后自行删除。",
  },
  {
    matches: (p) => inOrder(p, "docker", ".vhdx") || p.includes("ext4.vhdx") || p.includes("dockerdesktop"),
    title: "Docker Desktop 数据盘",
    advice:
      "请打开 Docker Desktop → Settings → Resources → Advanced → Disk image location，在软件内修改数据盘位置。",
  },
  {
    matches: (p) => p.includes("lxss") || p.includes("wsl") || inOrder(p, "ubuntu", ".vhdx"),
    title: "WSL 子系统",
    advice:
      "WSL 发行版请用官方方式迁移：wsl --export 导出 → wsl --unregister 注销 → wsl --import 导入到新位置。",
  },
  {
    matches: (p) => p.includes("windowsapps"),
    title: "Windows 商店应用",
    advice: "商店应用请在「设置 → 应用 → 安装的应用」里选中应用 → 移动，直接搬会破坏应用。",
  },
  {
    matches: (p) => p.includes("onedrive"),
    title: "OneDrive",
    advice: "请在 OneDrive 设置 → 同步和备份 → 更改位置 里迁移，直接搬会导致重新下载全部文件。",
  },
  {
    matches: (p) => p.includes("steamapps"),
    title: "Steam 游戏库",
    advice: "请在 Steam → 设置 → 存储 → 库文件夹 里添加新盘并「移动」游戏，Steam 会自动处理。",
  },
  {
    matches: (p) =>
      hasComponent(p, "node_modules") ||
      p.includes(".cargo") ||
      p.includes(".gradle") ||
      p.includes(".m2") ||
      p.includes("go\\pkg") ||
      p.includes("go/pkg") ||
      hasComponent(p, ".cache"),
    title: "构建缓存目录",
    advice: (words) => words.buildCacheAdvice,
  },
  // The common Linux cases, in the same form.
  {
    matches: (p) => hasComponent(p, "swapfile") || /(^|\/)swap\.img$/.test(p),
    title: "交换文件",
    advice:
      "这是系统的交换文件，正在使用时不能搬。请先 swapoff 停用，在新位置用 fallocate/mkswap 建立新的交换文件，改好 /etc/fstab 后再删除旧文件。",
  },
  {
    matches: (p) => inOrder(p, "/var/lib/docker") || inOrder(p, "/var/lib/containerd"),
    title: "Docker 数据目录",
    advice:
      "请先停止 Docker（systemctl stop docker），在 /etc/docker/daemon.json 里把 data-root 设为新位置并复制数据，再启动 Docker；不要在它运行时搬动。",
  },
  {
    matches: (p) =>
      inOrder(p, "/var/lib/flatpak") || inOrder(p, "/.var/app/") || inOrder(p, "/.local/share/flatpak"),
    title: "Flatpak 应用数据",
    advice:
      "Flatpak 的安装目录请用 flatpak 的安装位置设置（如 --installation 或 /etc/flatpak/installations.d）换到新盘；应用自己的数据在 ~/.var/app 下，关闭应用后可以迁移。",
  },
  {
    matches: (p) => inOrder(p, "/var/lib/snapd") || hasComponent(p, "snap"),
    title: "Snap 应用数据",
    advice:
      "Snap 的数据由 snapd 管理，不支持把它放到链接后面；请用 snap save / snap restore 备份与恢复，或卸载不用的快照（snap remove）。",
  },
  {
    matches: (p) => p.includes("/.steam/") || p.includes("/.local/share/steam/"),
    title: "Steam 游戏库",
    advice: "请在 Steam → 设置 → 存储 → 库文件夹 里添加新盘并「移动」游戏，Steam 会自动处理。",
  },
];

/** The card when no row matches. */
export const GENERAL_CARD = {
  title: "文件被程序占用 —— 关闭程序后重试",
  advice:
    "下列文件正被某个程序使用。关闭占用它们的程序（或直接退出该软件）后点「重试」。若该软件把数据写死在此路径且无法关闭，请到该软件的设置里修改存储位置（多数软件支持自定义数据目录）。",
};

/**
 * The guidance cards for locked paths, in the table's order, each title once; the general
 * card when none matches.
 * @param {string[]} paths
 * @param {SystemWords} [words] the system's words (the windows style's by default)
 * @returns {GuidanceCard[]}
 */
export function migrationGuidance(paths, words = windowsStyle.words) {
  const lower = paths.map((p) => p.toLowerCase());
  /** @type {GuidanceCard[]} */
  const cards = [];
  const seen = new Set();
  for (const row of GUIDANCE) {
    if (seen.has(row.title) || !lower.some((p) => row.matches(p))) continue;
    seen.add(row.title);
    const advice = typeof row.advice === "function" ? row.advice(words) : row.advice;
    cards.push({ title: row.title, advice });
  }
  return cards.length ? cards : [GENERAL_CARD];
}
