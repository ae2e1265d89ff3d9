// The assistant column's frame beside the tab's screen: the column itself
// (the conversation lives in it and stays mounted while folded), the rail it
// folds into, and the separator that resizes it.

import { useEffect, useRef, type ReactNode, type RefObject } from "react";

import { ChatIcon, ChevronLeftIcon } from "../components/icons";
import { CHAT_WIDTH_KEY, readStored, writeStored } from "../data/storage";

export const CHAT_MIN_W = 320;
export const CHAT_MAX_W = 900;
export const SCREEN_MIN_W = 300;

// A stored width counts only as a finite number from 320 to 900.
export function storedChatWidth(text: string | null): number | null {
  if (text === null || text.trim() === "") return null;
  const w = Number(text);
  return Number.isFinite(w) && w >= CHAT_MIN_W && w <= CHAT_MAX_W ? w : null;
}

// The width while dragging: never above 900 or the row less 300 px for the
// screen, never below 320.
export function dragChatWidth(rowWidth: number, rowRight: number, pointerX: number): number {
  return Math.round(Math.max(CHAT_MIN_W, Math.min(Math.min(CHAT_MAX_W, rowWidth - SCREEN_MIN_W), rowRight - pointerX)));
}

export function ChatColumnResizer({ rowRef }: { rowRef: RefObject<HTMLDivElement | null> }) {
  const handle = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const w = storedChatWidth(readStored(CHAT_WIDTH_KEY));
    if (w !== null) rowRef.current?.style.setProperty("--chat-col-w", `${w}px`);
  }, [rowRef]);

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    const row = rowRef.current;
    if (!row) return;
    e.preventDefault();
    handle.current?.classList.add("dragging");
    const body = document.body.style;
    const previous = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    let width: number | null = null;
    const move = (ev: PointerEvent) => {
      const rect = row.getBoundingClientRect();
      width = dragChatWidth(rect.width, rect.right, ev.clientX);
      row.style.setProperty("--chat-col-w", `${width}px`);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      handle.current?.classList.remove("dragging");
      body.cursor = previous.cursor;
      body.userSelect = previous.userSelect;
      if (width !== null && Number.isFinite(width)) writeStored(CHAT_WIDTH_KEY, String(width));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div
      ref={handle}
      className="chat-col-resizer"
      role="separator"
      aria-orientation="vertical"
      title="Drag to resize the chat"
      onPointerDown={onPointerDown}
    />
  );
}

export function ChatRail({ unread, onExpand }: { unread: boolean; onExpand: () => void }) {
  return (
    <button type="button" className="chat-rail" title="Expand AI Chat" aria-label="Expand AI Chat" onClick={onExpand}>
      <ChevronLeftIcon />
      <span className="chat-rail-icon">
        <ChatIcon />
        {unread && <span className="chat-rail-dot" />}
      </span>
      <span className="chat-rail-label">AI Chat</span>
    </button>
  );
}

export function ChatColumn({
  collapsed,
  onCollapse,
  context,
  children,
}: {
  collapsed: boolean;
  onCollapse: () => void;
  // What the user is looking at, for the assistant's requests.
  context: Record<string, unknown>;
  children?: ReactNode;
}) {
  // The assistant brings its own header with the collapse button.
  if (children)
    return (
      <section className="chat-col" hidden={collapsed} aria-label="AI Chat" data-view-context={JSON.stringify(context)}>
        <div className="chat-col-body">{children}</div>
      </section>
    );
  return (
    <section className="chat-col" hidden={collapsed} aria-label="AI Chat" data-view-context={JSON.stringify(context)}>
      <header className="chat-col-header">
        <h2 className="chat-col-title">AI Chat</h2>
        <button type="button" className="btn-ghost btn-sm" title="Fold the chat" onClick={onCollapse}>
          Collapse
        </button>
      </header>
      <div className="chat-col-body">{children}</div>
    </section>
  );
}
