import { describe, expect, it } from "vitest";

import { toFailure, toLoginFailure } from "../src/failure";

describe("toFailure", () => {
  it.each([
    [{ message: "Нет сети", retry: true }, { message: "Нет сети", retry: true }],
    [{ message: "Нет сети", retry: "true" }, { message: "Нет сети", retry: false }],
    [{ message: "Нет сети" }, { message: "Нет сети", retry: false }],
    ["Сборка не найдена", { message: "Сборка не найдена", retry: false }],
    [new Error("boom"), { message: "boom", retry: false }],
    [42, { message: "42", retry: false }],
    [{ code: 1 }, { message: '{"code":1}', retry: false }],
  ])("%j", (value, failure) => {
    expect(toFailure(value)).toEqual(failure);
  });
});

describe("toLoginFailure", () => {
  it.each([
    [{ kind: "secondFactor", message: "Введите код" }, { kind: "secondFactor", message: "Введите код" }],
    [{ kind: "failed", message: "Неверный пароль" }, { kind: "failed", message: "Неверный пароль" }],
    [{ kind: "failed", message: "" }, { kind: "failed", message: "Не удалось войти. Попробуйте ещё раз" }],
    [{ kind: "secondFactor" }, { kind: "secondFactor", message: "Не удалось войти. Попробуйте ещё раз" }],
    [{ kind: "other", message: "Странно" }, { kind: "failed", message: "Странно" }],
    ["Сервер недоступен", { kind: "failed", message: "Сервер недоступен" }],
  ])("%j", (value, failure) => {
    expect(toLoginFailure(value)).toEqual(failure);
  });
});
