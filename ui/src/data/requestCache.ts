// The one request cache of the interface: command results memoised under
// structured keys, shared by every screen that asks for the same key.

import { QueryClient, type QueryKey } from "@tanstack/react-query";

export function createRequestCache(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 5_000,
        gcTime: 10 * 60_000,
        refetchOnWindowFocus: false,
        // One retry a second after a failure, two attempts in all.
        retry: 1,
        retryDelay: 1_000,
        refetchIntervalInBackground: false,
      },
    },
  });
}

export const requestCache = createRequestCache();

export function cachedValue<T>(key: QueryKey, cache: QueryClient = requestCache): T | undefined {
  return cache.getQueryData<T>(key);
}

// Every query whose key starts with `prefix` refetches for all its users.
export function invalidatePrefix(prefix: QueryKey, cache: QueryClient = requestCache): Promise<void> {
  return cache.invalidateQueries({ queryKey: prefix });
}
