// The activity log: every notification the shell collected this session,
// newest first, the ones after the last visit marked new.

import type { Notification } from "../../data/notifications";

const timeText = (ts: number | undefined) => (ts ? new Date(ts).toLocaleTimeString() : "");

export function ActivityList({
  notifications,
  empty,
  newSinceTs,
}: {
  notifications: readonly Notification[];
  empty?: string;
  newSinceTs: number;
}) {
  if (notifications.length === 0)
    return <div className="screen-empty">{empty ?? "No activity yet. System events will show here."}</div>;
  return (
    <div className="activity-list">
      {notifications.map((n, i) => {
        const fresh = typeof n.ts === "number" && n.ts > newSinceTs;
        const cls = ["notif", `notif-${n.type ?? "info"}`];
        if (fresh) cls.push("notif-new");
        return (
          <div key={`${n.ts ?? 0}-${i}`} className={cls.join(" ")}>
            <div className="notif-head">
              {fresh && <span className="notif-new-tag">New</span>}
              <span className="notif-title">{n.title}</span>
              <span className="notif-time">{timeText(n.ts)}</span>
            </div>
            {n.body && <div className="notif-body">{n.body}</div>}
          </div>
        );
      })}
    </div>
  );
}
