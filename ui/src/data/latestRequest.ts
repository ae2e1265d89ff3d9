// Requests whose answers can arrive out of order: each one begun takes a
// ticket, and only the latest ticket's answer is applied, so an older answer
// never overwrites a newer one.

import { useState } from "react";

export interface RequestTicket {
  // 1, 2, 3… in the order begun; 0 is never given out.
  readonly id: number;
  // Whether no request has been begun since this one.
  isLatest(): boolean;
}

export interface LatestRequests {
  begin(): RequestTicket;
}

export function latestRequests(): LatestRequests {
  let last = 0;
  return {
    begin() {
      const id = ++last;
      return { id, isLatest: () => id === last };
    },
  };
}

// One counter for the life of the component.
export function useLatestRequest(): LatestRequests {
  return useState(latestRequests)[0];
}
