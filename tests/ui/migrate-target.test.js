import { describe, expect, it } from "vitest";
import { pathStyleNamed, posixStyle, windowsStyle } from "../../ui/path-style.js";
import { preselectVolume, targetPath, targetVolumes, volumeOption } from "../../ui/migrate-target.js";

/**
 * @param {string} mount
 * @param {string} fs
 * @param {number} free
 */
const vol = (mount, fs, free) => ({ mount, label: "", fs, free_bytes: free, total_bytes: free * 2 });

describe("the migration's target", () => {
  it.each([
    ["windows", "D:\\", "C:\\Users\\me\\Data", "D:\\Data"],
    ["windows", "E:\\Backup\\", "C:\\Users\\me\\Data", "E:\\Backup\\Data"],
    ["posix", "/", "/home/me/Data", "/Data"],
    ["posix", "/mnt/big/", "/home/me/Data", "/mnt/big/Data"],
    ["posix", "/media/usb", "/home/me/My Files", "/media/usb/My Files"],
  ])("%s: %s + %s → %s", (name, root, src, want) => {
    expect(targetPath(pathStyleNamed(name), root, src)).toBe(want);
  });

  it("offers drive roots on windows and every volume on posix", () => {
    const vols = [vol("C:\\", "NTFS", 1), vol("X:", "NTFS", 1)];
    expect(targetVolumes(windowsStyle, vols).map((v) => v.mount)).toEqual(["C:\\"]);
    const posix = [vol("/", "ext4", 1), vol("/boot/efi", "vfat", 1)];
    expect(targetVolumes(posixStyle, posix)).toEqual(posix);
  });

  it.each([
    // windows: another volume, NTFS, with room
    ["windows", [vol("C:\\", "NTFS", 9), vol("D:\\", "NTFS", 9)], "D:\\data\\x", 0],
    ["windows", [vol("C:\\", "NTFS", 9), vol("D:\\", "FAT32", 9), vol("E:\\", "NTFS", 9)], "C:\\x", 2],
    ["windows", [vol("C:\\", "NTFS", 9), vol("D:\\", "NTFS", 0)], "C:\\x", 0],
    // posix: the source's volume is the longest mount holding it; the FAT family is passed over
    ["posix", [vol("/", "ext4", 9), vol("/home", "ext4", 9), vol("/mnt/usb", "vfat", 9)], "/home/me/x", 0],
    [
      "posix",
      [vol("/", "ext4", 9), vol("/mnt/usb", "exfat", 9), vol("/mnt/data", "xfs", 9)],
      "/home/me/x",
      2,
    ],
    ["posix", [vol("/", "ext4", 9)], "/home/me/x", 0],
  ])("%s preselects among %j for %s: %i", (name, vols, src, want) => {
    expect(preselectVolume(pathStyleNamed(name), vols, src)).toBe(want);
  });

  it("names a volume by its mount, file system and free space", () => {
    expect(volumeOption(vol("/mnt/data", "", 1536))).toBe("/mnt/data  ?  剩余 2 KB");
    expect(volumeOption(vol("D:\\", "NTFS", 0))).toBe("D:\\  NTFS  剩余 0 B");
  });
});
