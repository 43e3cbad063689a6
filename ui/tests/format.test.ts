import { describe, expect, it } from "vitest";

import {
  formatCount,
  formatDate,
  formatMemoryGb,
  formatSize,
  formatSpeed,
  formatTimeLeft,
  plural,
} from "../src/format";

const nbsp = "\u00a0";

describe("formatSize", () => {
  it.each([
    [0, "0 Б"],
    [-5, "0 Б"],
    [512, "512 Б"],
    [1023, `1${nbsp}023 Б`],
    [1024, "1 КБ"],
    [1536, "1,5 КБ"],
    [150 * 1024 ** 2, "150 МБ"],
    [99.94 * 1024 ** 2, "99,9 МБ"],
    [1024 ** 3, "1 ГБ"],
    [1024 ** 4, "1 ТБ"],
    [2048 * 1024 ** 4, `2${nbsp}048 ТБ`],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("writes the speed of one second", () => {
    expect(formatSpeed(1536)).toBe("1,5 КБ/с");
    expect(formatSpeed(0)).toBe("0 Б/с");
  });
});

describe("formatTimeLeft", () => {
  it.each([
    [0, "меньше минуты"],
    [59, "меньше минуты"],
    [60, "1 минута"],
    [90, "2 минуты"],
    [300, "5 минут"],
    [3540, "59 минут"],
    [3720, "1 час 2 минуты"],
    [3 * 3600 + 21 * 60, "3 часа 21 минута"],
    [5 * 3600 + 11 * 60, "5 часов 11 минут"],
  ])("%d s is %s", (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });
});

describe("plural", () => {
  const files = (n: number) => `${n} ${plural(n, "файл", "файла", "файлов")}`;
  it.each([
    [0, "0 файлов"],
    [1, "1 файл"],
    [3, "3 файла"],
    [5, "5 файлов"],
    [11, "11 файлов"],
    [12, "12 файлов"],
    [14, "14 файлов"],
    [21, "21 файл"],
    [22, "22 файла"],
    [111, "111 файлов"],
    [101, "101 файл"],
  ])("%d", (n, text) => {
    expect(files(n)).toBe(text);
  });
});

describe("other formats", () => {
  it("groups counts by thousands", () => {
    expect(formatCount(7)).toBe("7");
    expect(formatCount(1234567)).toBe(`1${nbsp}234${nbsp}567`);
  });

  it("writes dates as day and genitive month, and nothing for 0", () => {
    const fifthOfMarch = new Date(2024, 2, 5, 12).getTime() * 1e6;
    expect(formatDate(fifthOfMarch)).toBe("5 марта");
    expect(formatDate(String(fifthOfMarch))).toBe("5 марта");
    expect(formatDate(0)).toBe("");
  });

  it.each([
    [4096, "4 ГБ"],
    [1536, "1,5 ГБ"],
    [512, "0,5 ГБ"],
    [1024 * 1024, `1${nbsp}024 ГБ`],
  ])("memory %d MiB is %s", (mib, text) => {
    expect(formatMemoryGb(mib)).toBe(text);
  });
});
