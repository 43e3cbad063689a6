// Small hooks the launcher's components share: the store, the window's size, motion.
import { useEffect, useRef, useState } from "preact/hooks";

import type { Store } from "../state";

export function useStore<S extends object>(store: Store<S>): S {
  const [state, setState] = useState(store.get());
  useEffect(() => {
    setState(store.get());
    return store.subscribe(setState);
  }, [store]);
  return state;
}

export function useWindowSize(): { width: number; height: number } {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [size, setSize] = useState(read);
  useEffect(() => {
    const update = () => setSize(read());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return size;
}

export const reducedMotion = () =>
  typeof window.matchMedia === "function" &&
  window.matchMedia("(prefers-reduced-motion: reduce)").matches;

/**
 * Keeps showing the last non-null value for `ms` after it became null, so that a dialog can
 * play its closing motion; `closing` is true meanwhile.
 */
export function useLinger<T>(value: T | null, ms: number): { shown: T | null; closing: boolean } {
  const [shown, setShown] = useState(value);
  const [closing, setClosing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (value !== null) {
      setShown(value);
      setClosing(false);
      return;
    }
    const wait = reducedMotion() ? 0 : ms;
    if (wait === 0) {
      setShown(null);
      setClosing(false);
      return;
    }
    setClosing(true);
    timer.current = setTimeout(() => {
      setShown(null);
      setClosing(false);
    }, wait);
  }, [value]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return { shown: value ?? shown, closing: value === null && closing };
}
