import { execFile } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  aiKnowledge,
  actionLabel,
  analysisRoots,
  channelAccessText,
  isSystemPath,
  scanInstruction,
  skillCard,
  skillInstruction,
} from "../../ui/ai-instructions.js";
import { THISPC, posixStyle, windowsStyle } from "../../ui/path-style.js";

const W = windowsStyle;
const P = posixStyle;
const CHANNEL = { port: 48123, token: "0123456789abcdef0123456789abcdef", enabled: true };

/**
 * @param {Partial<import("../../ui/ai-instructions.js").ScanInstructionInput>} over
 * @returns {import("../../ui/ai-instructions.js").ScanInstructionInput}
 */
function input(over = {}) {
  return {
    style: W,
    inHost: true,
    channel: CHANNEL,
    roots: ["C:\\"],
    data: "fresh",
    full: false,
    focus: null,
    focusSize: "",
    ...over,
  };
}

/** @param {string} text */
const commandLines = (text) =>
  text
    .split("\n")
    .filter((l) => l.startsWith("    curl "))
    .map((l) => l.trim());

/**
 * The URL a read command asks for.
 * @param {string} cmd
 */
const urlOf = (cmd) => new URL(/** @type {RegExpMatchArray} */ (cmd.match(/"(http:[^"]+)"$/))[1]);

/** @param {string} text */
function startCommand(text) {
  return commandLines(text).find((c) => c.includes("-X POST") && c.includes("/api/scan"));
}

/**
 * The start request's body as the shell hands it over: the text inside the single quotes.
 * @param {string} cmd
 */
function startBodyOf(cmd) {
  const m = cmd.match(/--data-binary '([^']*)'/);
  if (!m) throw new Error("no body in " + cmd);
  return JSON.parse(m[1]);
}

describe("the scan-mode instruction", () => {
  it("covers each root of a multi-volume scope with its own tree and snapshot command", () => {
    const text = scanInstruction(input({ roots: ["C:\\", "D:\\"] }));
    const lines = text.split("\n");
    expect(lines[0]).toBe("请作为磁盘清理顾问，通过 Vastmere 分析数据。禁止用其他工具自行遍历磁盘。");
    expect(lines[1]).toBe("本次分析范围为 C:\\、D:\\。");

    const cmds = commandLines(text);
    const trees = cmds.filter((c) => c.includes("/api/tree?")).map(urlOf);
    const snaps = cmds.filter((c) => c.includes("/api/scan?")).map(urlOf);
    expect(trees.map((u) => u.searchParams.get("path"))).toEqual(["C:\\", "D:\\"]);
    expect(snaps.map((u) => u.searchParams.get("path"))).toEqual(["C:\\", "D:\\"]);
    for (const u of trees) expect(u.search).toMatch(/&depth=4&min=100MB&flat=1$/);
    for (const u of snaps) expect(u.search).toMatch(/&depth=3$/);
    // The commands of one kind follow each other, each on its own indented line.
    expect(text).toContain(
      '/api/tree?path=C%3A%5C&depth=4&min=100MB&flat=1"\n    curl -sS --max-time 5 -H "X-Vastmere-Token: ' +
        CHANNEL.token +
        '" "http://127.0.0.1:48123/api/tree?path=D%3A%5C&depth=4&min=100MB&flat=1"',
    );

    const status = cmds.filter((c) => c.includes("/api/status?"));
    expect(status).toHaveLength(1);
    expect(urlOf(status[0]).searchParams.getAll("path")).toEqual(["C:\\", "D:\\"]);
    expect(urlOf(status[0]).searchParams.get("policy")).toBe("auto");
    expect(startBodyOf(/** @type {string} */ (startCommand(text)))).toEqual({
      roots: ["C:\\", "D:\\"],
      policy: "refresh",
    });
  });

  it("names a single root as the limit of analysis and proposals", () => {
    const text = scanInstruction(input({ roots: ["D:\\data"] }));
    expect(text.split("\n")[1]).toBe("本次分析和提案范围仅限「D:\\data」及其子目录。");
  });

  it("reuses existing data with one read-only status check instead of a scan", () => {
    const fresh = scanInstruction(input());
    const reuse = scanInstruction(input({ data: "reuse" }));
    expect(fresh).toContain("第 0 步·按所选范围启动一次后台扫描。");
    expect(startCommand(fresh)).toBeDefined();

    expect(reuse).toContain("第 0 步·只读检查一次。请执行下方 GET 命令。");
    expect(reuse).toContain(
      "  · 若 ready=true，说明结果已有 scanAgeSeconds 秒，根据 source 读取对应的数据。",
    );
    expect(reuse).not.toContain("启动一次后台扫描");
    expect(reuse).not.toContain("每 5 秒");
    expect(startCommand(reuse)).toBeUndefined();
    const status = commandLines(reuse).filter((c) => c.includes("/api/status?"));
    expect(status.map((c) => urlOf(c).searchParams.get("policy"))).toEqual(["reuse"]);
    // Steps 1 to 3 are the same for both choices.
    expect(reuse.slice(reuse.indexOf("第 1 步"))).toBe(fresh.slice(fresh.indexOf("第 1 步")));
  });

  it("asks for a full scan when a root's data is summarized", () => {
    expect(startBodyOf(/** @type {string} */ (startCommand(scanInstruction(input({ full: true })))))).toEqual(
      {
        roots: ["C:\\"],
        policy: "refresh",
        full: true,
      },
    );
    expect(startCommand(scanInstruction(input({ full: true })))).toContain(
      `'{"roots": ["C:\\\\"], "policy": "refresh", "full": true}'`,
    );
  });

  it("keeps quotes and other awkward characters out of the shell's way", () => {
    const root = "/home/me/it's $HOME & `x` 目录";
    const text = scanInstruction(input({ style: P, roots: [root] }));
    const start = /** @type {string} */ (startCommand(text));
    // Exactly the two quotes that enclose the body.
    expect(start.split("'")).toHaveLength(3);
    expect(start).toContain("it\\u0027s");
    expect(startBodyOf(start).roots).toEqual([root]);
    for (const cmd of commandLines(text).filter((c) => c.includes("?path="))) {
      expect(cmd).toContain("path=%2Fhome%2Fme%2Fit%27s%20%24HOME%20%26%20%60x%60%20");
      expect(urlOf(cmd).searchParams.get("path")).toBe(root);
    }
  });

  it("gives the bytes of a name that is not UTF-8 as they are", () => {
    const text = scanInstruction(input({ style: P, roots: ["/data/caf\udce9"] }));
    expect(text).toContain("path=%2Fdata%2Fcaf%E9&");
  });

  it("ends with the proposal step, the rules and how to poll the result", () => {
    const text = scanInstruction(input());
    const h = `-H "X-Vastmere-Token: ${CHANNEL.token}"`;
    expect(text).toContain(
      `第 2 步·分析并回传提案：\n    curl -s -X POST ${h} -d "@proposal.json" http://127.0.0.1:48123/api/proposal\n`,
    );
    expect(text).toContain(
      '"action": "migrate", "src": "绝对路径", "dest_root": "D:\\\\", "reason": "为什么值得 junction 迁移"',
    );
    expect(text).toContain(
      "第 3 步·执行约定：我会在 Vastmere 弹出的确认面板里勾选，migrate 项由 Vastmere 事务引擎执行（复制→校验→junction，失败源目录原样保留）——你不要直接操作我的文件系统。",
    );
    expect(text).toContain("Docker/WSL 数据盘等");
    expect(text.split("\n").at(-1)).toBe(
      `执行结果：curl -s ${h} http://127.0.0.1:48123/api/proposal?id=<POST 返回的 id> 轮询（多盘提案并存，必带 id）。`,
    );
    expect(text).not.toContain("本次重点关注");
  });

  it("names the directory in focus, what it is and its size", () => {
    const at = (/** @type {string} */ focus, /** @type {string} */ focusSize) =>
      scanInstruction(input({ roots: [focus], focus, focusSize }))
        .split("\n")
        .at(-2);
    expect(at("C:\\Users\\me\\.gradle", "1.50 GB")).toBe(
      "本次重点关注：「C:\\Users\\me\\.gradle」（识别为 Gradle），约 1.50 GB。",
    );
    expect(at("C:\\Work\\photos", "")).toBe("本次重点关注：「C:\\Work\\photos」。");
    expect(
      scanInstruction(input({ focus: "C:\\x" }))
        .split("\n")
        .at(-3),
    ).toBe("");
  });

  it("uses the Linux words in the posix style", () => {
    const text = scanInstruction(input({ style: P, roots: ["/home"] }));
    expect(text).toContain('"dest_root": "/mnt/data"');
    expect(text).toContain("复制→校验→符号链接");
    expect(text).toContain("提案按范围（挂载点）并存");
    for (const word of ["junction", "NTFS", "盘符", "WSL", "D:\\"]) expect(text).not.toContain(word);
  });

  it.each([
    ["outside a host", { inHost: false }, "（AI 联动通道可在桌面客户端使用。）"],
    [
      "before the channel answers",
      { channel: null },
      "（正在获取通道端点，稍候…若长时间无响应请重启应用。）",
    ],
    [
      "with the channel off",
      { channel: { ...CHANNEL, enabled: false } },
      "（正在获取通道端点，稍候…若长时间无响应请重启应用。）",
    ],
    [
      "without a port",
      { channel: { ...CHANNEL, port: 0 } },
      "（正在获取通道端点，稍候…若长时间无响应请重启应用。）",
    ],
  ])("holds no commands %s", (_, over, want) => {
    expect(scanInstruction(input(over))).toBe(want);
  });
});

describe("the commands run as written", () => {
  /** @type {import("node:http").Server} */
  let server;
  /** @type {{ method: string, url: string, token: string, type: string, body: string }[]} */
  const seen = [];
  let port = 0;
  /** @type {string} */
  let dir;

  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = "";
      req.setEncoding("utf8");
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        seen.push({
          method: req.method ?? "",
          url: req.url ?? "",
          token: String(req.headers["x-vastmere-token"] ?? ""),
          type: String(req.headers["content-type"] ?? ""),
          body,
        });
        res.end("{}");
      });
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", () => r(null)));
    port = /** @type {import("node:net").AddressInfo} */ (server.address()).port;
    dir = await mkdtemp(path.join(os.tmpdir(), "vastmere-ai-inst-"));
  });

  afterAll(async () => {
    await new Promise((r) => server.close(r));
    await rm(dir, { recursive: true, force: true });
  });

  it("sends the token, the roots and the proposal file through a real shell and curl", async () => {
    const roots = ["/srv/it's here", "/home/a $b"];
    const text = scanInstruction(input({ style: P, channel: { ...CHANNEL, port }, roots, full: true }));
    const proposal = '{"summary":"s","items":[{"action":"note","src":"/x","reason":"r"}]}';
    await writeFile(path.join(dir, "proposal.json"), proposal);
    const run = promisify(execFile);
    for (const cmd of commandLines(text)) await run("sh", ["-c", cmd], { cwd: dir });

    expect(seen.every((r) => r.token === CHANNEL.token)).toBe(true);
    const posts = seen.filter((r) => r.method === "POST");
    expect(posts.map((r) => r.url)).toEqual(["/api/scan", "/api/proposal"]);
    expect(posts[0].type).toBe("application/json");
    expect(JSON.parse(posts[0].body)).toEqual({ roots, policy: "refresh", full: true });
    expect(posts[1].body).toBe(proposal);
    const gets = seen.filter((r) => r.method === "GET").map((r) => new URL(r.url, "http://h"));
    expect(gets.map((u) => u.pathname)).toEqual([
      "/api/status",
      "/api/tree",
      "/api/tree",
      "/api/scan",
      "/api/scan",
    ]);
    expect(gets[0].searchParams.getAll("path")).toEqual(roots);
    expect(gets.slice(1).map((u) => u.searchParams.get("path"))).toEqual([...roots, ...roots]);
  });
});

describe("the channel's access lines", () => {
  it("give the endpoint, the token and a command to try", () => {
    expect(channelAccessText(5000, "tok").split("\n")).toEqual([
      "Vastmere AI 联动通道",
      "端点: http://127.0.0.1:5000",
      "令牌: tok",
      '示例: curl -s -H "X-Vastmere-Token: tok" "http://127.0.0.1:5000/api/tree?depth=3"（响应几 KB，直接读 stdout）',
    ]);
  });
});

describe("what a directory is known to be", () => {
  it.each([
    ["C:\\Users\\me\\.gradle\\caches", "Gradle", "redirect"],
    ["/home/me/.gradle/caches", "Gradle", "redirect"],
    ["/home/me/.gradle", "Gradle", "redirect"],
    ["C:\\Users\\me\\.m2", "Maven", "redirect"],
    ["/home/me/.rustup/toolchains", "cargo / rustup", "redirect"],
    ["C:\\ProgramData\\Miniconda3\\pkgs", "Conda", "redirect"],
    ["C:\\Users\\me\\AppData\\Local\\pip\\cache", "pip", "redirect"],
    ["/home/me/.cache/pip", "pip", "redirect"],
    ["/home/me/go/pkg/mod", "Go", "redirect"],
    ["D:\\proj\\web\\node_modules", "npm/yarn 项目", "junction"],
    ["/home/me/proj/node_modules", "npm/yarn 项目", "junction"],
    ["C:\\Program Files\\NVIDIA GPU Computing Toolkit\\CUDA", "CUDA Toolkit", "junction"],
    ["~/.cache", "通用缓存", "clean"],
    ["/home/me/.cache/thumbnails", "通用缓存", "clean"],
    ["C:\\Users\\me\\AppData\\Local\\SquirrelTemp", "Electron 更新缓存", "clean"],
    ["D:\\DockerDesktopWSL\\disk\\docker_data.vhdx", "Docker Desktop", "tool"],
    ["C:\\Users\\me\\AppData\\Local\\Packages\\Ubuntu\\LocalState\\lxss", "WSL", "tool"],
    ["D:\\Games\\SteamLibrary\\steamapps", "Steam", "tool"],
    // An earlier row wins over the general cache.
    ["/home/me/.cache/huggingface", "HuggingFace", "redirect"],
  ])("%s → %s (%s)", (p, tool, action) => {
    expect(aiKnowledge(p, W.words)).toMatchObject({ tool, action });
  });

  it("matches whole ends only where the table says so", () => {
    expect(aiKnowledge("/home/me/.gradlefoo", W.words)?.tool).not.toBe("Gradle");
    expect(aiKnowledge("/home/me/.cachedir", W.words)).toBeNull();
    expect(aiKnowledge("C:\\Users\\me\\pipeline", W.words)).toBeNull();
  });

  it("falls back to the migration guidance, as a move inside the program", () => {
    expect(aiKnowledge("/var/lib/docker/overlay2", P.words)).toMatchObject({
      tool: "Docker 数据目录",
      action: "tool",
    });
    expect(aiKnowledge("C:\\hiberfil.sys", W.words)).toMatchObject({ tool: "休眠文件", action: "tool" });
    expect(aiKnowledge("/home/me/Pictures", P.words)).toBeNull();
  });

  it("names the link as the system calls it", () => {
    expect(actionLabel("junction", W.words)).toBe("junction 目录联接（对程序透明）");
    expect(aiKnowledge("/p/node_modules", W.words)?.via).toBe("直接迁移（构建工具对 junction 透明）");
    const linux = [actionLabel("junction", P.words), aiKnowledge("/p/node_modules", P.words)?.via];
    for (const t of linux) {
      expect(t).toContain("符号链接");
      expect(t).not.toContain("junction");
    }
  });
});

describe("system paths", () => {
  it.each([
    [W, "C:\\Windows", true],
    [W, "c:\\windows\\System32", true],
    [W, "C:\\Program Files\\WindowsApps", true],
    [W, "C:\\pagefile.sys", true],
    [W, "C:\\Users\\me\\windows-tools", false],
    [W, "D:\\Games", false],
    [P, "/", true],
    [P, "/usr", true],
    [P, "/usr/share/fonts", true],
    [P, "/var/lib/docker", true],
    [P, "/lib64/", true],
    [P, "/swapfile", true],
    [P, "/mnt/data/swap.img", true],
    [P, "/home/me", false],
    [P, "/usrlocal", false],
    [P, "/home/me/Windows", false],
  ])("%#: %s is a system path: %s", (style, p, want) => {
    expect(isSystemPath(/** @type {string} */ (p), style)).toBe(want);
  });
});

describe("the roots of an analysis", () => {
  const base = { scope: null, path: null, curPath: "/home", roots: ["/", "/home"] };
  it.each([
    ["the dialog's own choice first", { scope: ["/"], path: "/home/me" }, ["/"]],
    ["then the directory it opened for", { path: "/home/me" }, ["/home/me"]],
    ["every root at the virtual root", { curPath: THISPC }, ["/", "/home"]],
    ["else the current location", {}, ["/home"]],
    ["an empty choice follows the rest", { scope: [] }, ["/home"]],
  ])("%s", (_, over, want) => {
    expect(analysisRoots({ ...base, ...over })).toEqual(want);
  });
});

describe("the skill mode", () => {
  it.each([
    [
      W,
      "C:\\Windows\\Temp",
      "system",
      "请检查「C:\\Windows\\Temp」是否有可安全清理的缓存或临时内容，列出清单征求我确认后再操作；系统核心文件一律不动。",
    ],
    [
      W,
      "C:\\Users\\me\\.cache",
      "known",
      "请使用 corvane skill 分析「C:\\Users\\me\\.cache」：先 audit 确认哪些是可再生缓存，列出可安全清理清单征求我确认；其余部分如体积可观可迁移到剩余空间最大的 NTFS 盘并保留 undo 台账。",
    ],
    [
      W,
      "C:\\Users\\me\\OneDrive",
      "known",
      "「C:\\Users\\me\\OneDrive」属于 OneDrive 的数据，官方迁移方式：OneDrive 设置内更改位置。请协助我完成迁移（不要直接搬目录）。",
    ],
    [
      W,
      "C:\\Users\\me\\.gradle",
      "known",
      "请使用 corvane skill 迁移「C:\\Users\\me\\.gradle」到剩余空间最大的 NTFS 盘：该目录属于 Gradle，优先走官方重定向（GRADLE_USER_HOME 环境变量）；无法重定向的部分用 NTFS junction 兜底；迁移前预占位，完成后 audit 验证，保留 manifest 台账与 undo 能力。",
    ],
    [
      W,
      "D:\\Work\\{how}",
      "unknown",
      "请使用 corvane skill 迁移「D:\\Work\\{how}」到剩余空间最大的 NTFS 盘：优先检查所属软件是否支持官方改路径/重定向；无法重定向的部分用 NTFS junction 兜底；迁移前预占位，完成后 audit 验证，保留 manifest 台账与 undo 能力。",
    ],
    [
      P,
      "/home/me/Videos",
      "unknown",
      "请使用 corvane skill 迁移「/home/me/Videos」到剩余空间最大的盘：优先检查所属软件是否支持官方改路径/重定向；无法重定向的部分用符号链接兜底；迁移前预占位，完成后 audit 验证，保留 manifest 台账与 undo 能力。",
    ],
  ])("%#: %s (%s)", (style, p, kind, want) => {
    expect(skillCard(p, style).kind).toBe(kind);
    expect(skillInstruction(p, style)).toBe(want);
  });

  it("shows the card that fits the directory", () => {
    expect(skillCard(null, W)).toEqual({
      kind: "none",
      title: "未选定目录",
      text: "深度处理针对单个目录——请先在方块/列表视图里右键一个目录再进此场景。",
    });
    expect(skillCard("/usr/lib", P).title).toBe("⛔ 系统目录 / 系统文件");
    expect(skillCard("D:\\proj\\node_modules", W)).toMatchObject({
      title: "识别为：npm/yarn 项目",
      text: "推荐方式：junction 目录联接（对程序透明）——直接迁移（构建工具对 junction 透明）",
    });
    expect(skillCard("/home/me/.gradle", P).text).toBe(
      "推荐方式：官方配置重定向（最干净，软件无感）——GRADLE_USER_HOME 环境变量",
    );
    const unknown = skillCard("/home/me/Videos", P).text;
    expect(unknown).toContain("符号链接方式迁移对绝大多数程序透明");
    expect(unknown).not.toContain("junction");
  });
});
