import { localeFor, type Language } from './language';

// Making a formatter is the expensive part of formatting (in WebKit a per-row
// toLocaleDateString costs tens of times a reused formatter and holds native memory), so
// each locale and style gets one. The key also holds the zone's offsets in winter and
// summer, so that a change of the computer's time zone gets a fresh formatter.
const formatters = new Map<string, Intl.DateTimeFormat | Intl.NumberFormat>();

function zoneProbe(): string {
  return `${new Date(2024, 0, 1).getTimezoneOffset()},${new Date(2024, 6, 1).getTimezoneOffset()}`;
}

function dateFormatter(lang: Language, style: 'date' | 'dateTime'): Intl.DateTimeFormat {
  const key = `${style}|${lang}|${zoneProbe()}`;
  let formatter = formatters.get(key) as Intl.DateTimeFormat | undefined;
  if (formatter === undefined) {
    const options: Intl.DateTimeFormatOptions =
      style === 'date' ? {} : { dateStyle: 'medium', timeStyle: 'short' };
    formatter = new Intl.DateTimeFormat(localeFor(lang), options);
    formatters.set(key, formatter);
  }
  return formatter;
}

// Counts and the list's dates are written here, exactly as the two languages' locales write
// them: in WebKit the page's first Intl formatter costs 20-30 ms (the engine loads its locale
// data), and the main view's first frames show both. Intl writes everything else.
const ARABIC_DIGITS = '٠١٢٣٤٥٦٧٨٩';

function localDigits(text: string, lang: Language): string {
  return lang === 'ar' ? text.replace(/\d/g, (d) => ARABIC_DIGITS[Number(d)]!) : text;
}

function groupedCount(n: number, lang: Language): string {
  const separator = lang === 'ar' ? '\u066c' : ',';
  return localDigits(String(n).replace(/\B(?=(\d{3})+$)/g, separator), lang);
}

function numericDate(date: Date, lang: Language): string {
  const [day, month, year] = [date.getDate(), date.getMonth() + 1, date.getFullYear()];
  return lang === 'ar' ? localDigits(`${day}\u200f/${month}\u200f/${year}`, lang) : `${month}/${day}/${year}`;
}

export function formatNumber(n: number, lang: Language): string {
  if (Number.isSafeInteger(n) && n >= 0 && !Object.is(n, -0)) return groupedCount(n, lang);
  const key = `number|${lang}`;
  let formatter = formatters.get(key) as Intl.NumberFormat | undefined;
  if (formatter === undefined) {
    formatter = new Intl.NumberFormat(localeFor(lang));
    formatters.set(key, formatter);
  }
  return formatter.format(n);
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

function parsedOrUndefined(value: unknown): Date | undefined {
  return typeof value === 'string' && value.trim() !== '' ? parseDate(value) : undefined;
}

/** The calendar date alone, in the computer's time zone and the language's short form. */
export function formatDate(value: unknown, lang: Language, fallback: string): string {
  const date = parsedOrUndefined(value);
  if (date === undefined) return fallback;
  // The platform writes year 0 and earlier as years of the era before (0 is 1 BC).
  return date.getFullYear() >= 1 ? numericDate(date, lang) : dateFormatter(lang, 'date').format(date);
}

/** Date and time of day, in the computer's time zone and the language's medium form. */
export function formatDateTime(value: unknown, lang: Language, fallback: string): string {
  const date = parsedOrUndefined(value);
  return date === undefined ? fallback : dateFormatter(lang, 'dateTime').format(date);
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
