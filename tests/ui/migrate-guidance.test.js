import { describe, expect, it } from "vitest";
import { GENERAL_CARD, migrationGuidance } from "../../ui/migrate-guidance.js";
import { posixStyle } from "../../ui/path-style.js";

/** @param {string[]} paths */
const titles = (paths) => migrationGuidance(paths).map((c) => c.title);

describe("guidance for locked paths", () => {
  it.each([
    [["C:\\pagefile.sys"], ["虚拟内存文件"]],
    [["C:\\hiberfil.sys"], ["休眠文件"]],
    [["D:\\Docker\\wsl\\data\\ext4.vhdx"], ["Docker Desktop 数据盘", "WSL 子系统"]],
    [["C:\\Users\\me\\AppData\\Local\\Packages\\CanonicalGroup\\Ubuntu\\disk.vhdx"], ["WSL 子系统"]],
    [["C:\\Program Files\\WindowsApps\\app\\x.dll"], ["Windows 商店应用"]],
    [["C:\\Users\\me\\OneDrive\\a.docx"], ["OneDrive"]],
    [["D:\\SteamLibrary\\steamapps\\common\\Game\\data.pak"], ["Steam 游戏库"]],
    [["/home/me/.local/share/Steam/steamapps/common/Game/x"], ["Steam 游戏库"]],
    [["/home/me/proj/node_modules/.bin/tsc"], ["构建缓存目录"]],
    [["/home/me/.cargo/registry/x", "/home/me/go/pkg/mod/y", "/home/me/.cache/pip/z"], ["构建缓存目录"]],
    [["/swapfile"], ["交换文件"]],
    [["/var/lib/docker/overlay2/abc/diff/file"], ["Docker 数据目录"]],
    [["/home/me/.var/app/org.gimp.GIMP/config/x"], ["Flatpak 应用数据"]],
    [["/home/me/snap/firefox/common/x"], ["Snap 应用数据"]],
  ])("%j → %j", (paths, want) => {
    expect(titles(paths)).toEqual(want);
  });

  it("names each title once, in the table's order, whatever the order of the paths", () => {
    expect(
      titles([
        "D:\\SteamLibrary\\steamapps\\a",
        "C:\\pagefile.sys",
        "D:\\SteamLibrary\\steamapps\\b",
        "/home/me/.steam/steam/x",
      ]),
    ).toEqual(["虚拟内存文件", "Steam 游戏库"]);
  });

  it("ignores letter case and takes node_modules only as a whole name", () => {
    expect(titles(["C:\\ONEDRIVE\\X"])).toEqual(["OneDrive"]);
    expect(titles(["/home/me/my_node_modules_notes/readme"])).toEqual([GENERAL_CARD.title]);
  });

  it("names the link as the system calls it", () => {
    const cache = ["/home/me/.cargo/registry/x"];
    expect(migrationGuidance(cache)[0].advice).toContain("junction");
    expect(migrationGuidance(cache, posixStyle.words)[0].advice).toContain("符号链接");
    expect(migrationGuidance(cache, posixStyle.words)[0].advice).not.toContain("junction");
  });

  it("gives the general card when nothing matches", () => {
    expect(migrationGuidance(["/home/me/Documents/report.odt"])).toEqual([GENERAL_CARD]);
    expect(migrationGuidance([])).toEqual([GENERAL_CARD]);
  });
});
