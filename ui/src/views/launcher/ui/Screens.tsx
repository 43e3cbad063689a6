// The screens before home: connecting, the self-update and the sign-in.
import { useLayoutEffect, useRef, useState } from "preact/hooks";

import type { Branding } from "../../../brand";
import { Wordmark } from "../../../components/Wordmark";
import { formatSize } from "../../../format";
import { openExternal, registerUrl, resetUrl } from "../../../links";
import type { Launcher } from "../flows";
import { canSubmit, typedCode } from "../loginForm";
import type { LauncherState } from "../state";
import { Artwork } from "./Artwork";
import { SpinnerIcon } from "./icons";

export function Connecting() {
  return (
    <section class="screen center-screen" data-screen="connecting">
      <div class="connecting">
        <SpinnerIcon />
        <span>Подключение…</span>
      </div>
    </section>
  );
}

export function Updating({ state, brand }: { state: LauncherState; brand: Branding }) {
  const done = state.updateProgress?.done ?? 0;
  const total = state.updateProgress?.total || state.update?.size || 0;
  const share = total > 0 ? Math.min(1, done / total) : 0;
  return (
    <section class="screen center-screen" data-screen="updating">
      <div class="update-card panel">
        <Wordmark title={brand.name} />
        <div class="update-title">
          <SpinnerIcon />
          <h1>Обновление лаунчера</h1>
        </div>
        <p class="dim">Версия {state.update?.version ?? ""} · запустится автоматически</p>
        <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={1} aria-valuenow={share}>
          <span style={{ width: `${share * 100}%` }} />
        </div>
        {total > 0 && (
          <p class="mono dim">
            {formatSize(done)} / {formatSize(total)}
          </p>
        )}
      </div>
    </section>
  );
}

export function Login({
  state,
  launcher,
  brand,
}: {
  state: LauncherState;
  launcher: Launcher;
  brand: Branding;
}) {
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const userField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);

  useLayoutEffect(() => userField.current?.focus(), []);
  useLayoutEffect(() => {
    if (state.twoFactor) codeField.current?.focus();
  }, [state.twoFactor]);

  const ready = canSubmit({ username, password, code, twoFactor: state.twoFactor, busy });
  const submit = async (event: Event) => {
    event.preventDefault();
    if (!ready) return;
    setBusy(true);
    try {
      await launcher.signIn(username, password, code);
    } finally {
      setBusy(false);
    }
  };
  const link = (url: string) => (event: Event) => {
    event.preventDefault();
    void openExternal(url).catch(() => {});
  };

  return (
    <section class="screen login-screen" data-screen="login">
      <div class="login-intro">
        <Artwork class="artwork login-art" />
        <div class="login-intro-text">
          <p class="eyebrow">Твой DuskHollow.</p>
          <h1 class="display">
            Новая глава<span class="accent-dot">.</span>
          </h1>
          <p class="lead">
            Один аккаунт для сайта и игры.
            <br />
            Твой мир начинается здесь.
          </p>
        </div>
      </div>
      <form class="login-form panel" onSubmit={submit} noValidate>
        <Wordmark title={brand.name} />
        <h2>С возвращением</h2>
        <p class="dim">Войди в аккаунт проекта, чтобы выбрать сборку и начать игру.</p>
        <label class="field">
          <span>Имя пользователя</span>
          <input
            ref={userField}
            name="username"
            autocomplete="username"
            placeholder="Твой ник на сайте"
            value={username}
            onInput={(event) => setUsername(event.currentTarget.value)}
          />
        </label>
        <label class="field">
          <span>Пароль</span>
          <input
            name="password"
            type="password"
            autocomplete="current-password"
            placeholder="Пароль от аккаунта"
            value={password}
            onInput={(event) => setPassword(event.currentTarget.value)}
          />
        </label>
        {state.twoFactor && (
          <label class="field">
            <span>Код подтверждения</span>
            <input
              ref={codeField}
              name="code"
              class="code-input"
              inputMode="numeric"
              autocomplete="one-time-code"
              placeholder="Код из приложения"
              value={code}
              onInput={(event) => {
                const digits = typedCode(event.currentTarget.value);
                event.currentTarget.value = digits;
                setCode(digits);
              }}
            />
          </label>
        )}
        {state.error && (
          <p class="form-error" role="alert" data-testid="login-error">
            {state.error.message}
          </p>
        )}
        <button type="submit" class="button primary wide" disabled={!ready} data-testid="login-submit">
          {busy ? "Входим…" : "Войти и играть"}
        </button>
        <div class="form-links">
          <a href="#" onClick={link(registerUrl(brand))}>
            Создать аккаунт
          </a>
          <a href="#" onClick={link(resetUrl(brand))}>
            Забыли пароль?
          </a>
        </div>
      </form>
    </section>
  );
}
