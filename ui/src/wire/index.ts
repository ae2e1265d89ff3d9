// The records the core sends and takes, as the interface reads them. This is
// the bottom of the page: it imports nothing of it, so the command and event
// maps, the data layer, the shared components, the screens and the shell can
// all name these records without importing one another.

export type * from "./assistant";
export type * from "./market";
export type * from "./portfolio";
export type * from "./rules";
export type * from "./settings";
export type * from "./shell";
export type * from "./wallet";
