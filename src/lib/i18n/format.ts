import { localeFor, type Language } from './language';

export function formatNumber(n: number, lang: Language): string {
  return n.toLocaleString(localeFor(lang));
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

function parseDate(value: string): Date | undefined {
  // A bare calendar date names that day wherever the computer is; the platform parser
  // would read it as UTC midnight and show the day before west of Greenwich.
  const dateOnly = DATE_ONLY.exec(value);
  if (dateOnly) {
    const [year, month, day] = dateOnly.slice(1).map(Number) as [number, number, number];
    const date = new Date(year, month - 1, day);
    return date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day
      ? date
      : undefined;
  }
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

/** The calendar date alone, in the computer's time zone and the language's short form. */
export function formatDate(value: unknown, lang: Language, fallback: string): string {
  if (typeof value !== 'string' || value.trim() === '') return fallback;
  const date = parseDate(value);
  if (date === undefined) return fallback;
  // Formatted at each call so that a change of the computer's time zone is followed.
  return date.toLocaleDateString(localeFor(lang));
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'] as const;

/** The same in every language: Western digits, a full stop, untranslated units. */
export function formatSize(bytes: unknown, fallback: string): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return fallback;
  let value = bytes;
  let unit = 0;
  // The unit is chosen before rounding: 1048575 bytes stay "1024 KB".
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 10 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return `${digits} ${SIZE_UNITS[unit]}`;
}
