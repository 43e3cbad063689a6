// The switch "Тёмная тема": shows the current theme and flips it.
import { useEffect, useState } from "preact/hooks";

import { currentTheme, onThemeChange } from "../theme";
import { toggleTheme } from "../themeSwitch";

export function useTheme() {
  const [theme, setTheme] = useState(currentTheme);
  useEffect(() => onThemeChange(setTheme), []);
  return theme;
}

export function ThemeSwitch({ id = "theme-switch" }: { id?: string }) {
  const dark = useTheme() === "dark";
  return (
    <button
      type="button"
      id={id}
      class="theme-switch"
      role="switch"
      aria-checked={dark}
      data-theme={dark ? "dark" : "light"}
      onClick={(event) => {
        const button = event.currentTarget;
        void toggleTheme(button.querySelector(".theme-switch-track") ?? button);
      }}
    >
      <span class="theme-switch-track" aria-hidden="true">
        <span class="theme-switch-thumb" />
      </span>
      <span>Тёмная тема</span>
    </button>
  );
}
