export const markName: string;
export function marked(mark: string): { pid: number; command: string }[];
export function endLeftovers(mark: string): Promise<{ pid: number; command: string }[]>;
export function leftoverReport(left: { pid: number; command: string }[]): string;
