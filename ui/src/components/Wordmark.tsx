// The brand's wordmark in the drawing of the current theme.
import darkWordmark from "../assets/wordmark-dark.svg";
import lightWordmark from "../assets/wordmark-light.svg";
import { useTheme } from "./ThemeSwitch";

export function Wordmark({ title }: { title: string }) {
  const dark = useTheme() === "dark";
  return (
    <img
      class="wordmark"
      data-testid="wordmark"
      src={dark ? darkWordmark : lightWordmark}
      alt={title}
      width={230}
      height={34}
      draggable={false}
    />
  );
}
