// The community card beside the build strip: the invite link and the live online count.
import { useEffect, useState } from "preact/hooks";

import { formatCount } from "../../../format";
import { invoke } from "../../../ipc/core";
import { openExternal } from "../../../links";
import { builtInInvite, type CommunityState, createCommunity, fetchJsonOnce } from "../community";
import { ChatIcon } from "./icons";

export function CommunityCard() {
  const [state, setState] = useState<CommunityState>({ link: builtInInvite, online: null });
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    const card = createCommunity({
      invoke,
      fetchJson: fetchJsonOnce,
      hidden: () => document.visibilityState === "hidden",
      onChange: setState,
    });
    const onVisible = () => {
      if (document.visibilityState === "visible") card.visible();
    };
    document.addEventListener("visibilitychange", onVisible);
    card.start();
    return () => {
      card.stop();
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
  if (!state.link) return null;
  const link = state.link;
  return (
    <div class="community-card panel" data-testid="community-card">
      <div class="community-top">
        <span class="community-icon">
          <ChatIcon />
        </span>
        <span class="eyebrow">НАШ DISCORD</span>
        {state.online !== null && (
          <span class="online-pill small" title="Приблизительный онлайн по данным Discord">
            <span class="online-dot" />
            {formatCount(state.online)} в сети
          </span>
        )}
      </div>
      <strong>Вместе интереснее.</strong>
      <span class="dim">Новости, команда и общение.</span>
      <button
        type="button"
        class="button secondary"
        onClick={() => {
          setFailed(false);
          openExternal(link).catch(() => setFailed(true));
        }}
      >
        Присоединиться
      </button>
      {failed && <span class="form-error">Не удалось открыть Discord. Попробуй ещё раз.</span>}
    </div>
  );
}
