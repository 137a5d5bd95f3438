export const noSessionBus: string;
export function startSessionBus(
  env: NodeJS.ProcessEnv,
  dir: string,
): Promise<{ address: string; stop(): Promise<void> }>;
