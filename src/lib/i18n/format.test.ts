import { afterEach, describe, expect, it } from 'vitest';
import { formatDate, formatNumber, formatSize } from './format';
import { localeFor } from './language';

// Tests that move the computer's time zone put it back.
const zone = process.env.TZ;
afterEach(() => {
  process.env.TZ = zone;
});

describe('formatSize', () => {
  it.each([
    [1, '1 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('%d bytes give %s', (bytes, expected) => {
    expect(formatSize(bytes, 'Unknown size')).toBe(expected);
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY, undefined, null, '1024'])(
    '%s gives the fallback',
    (bytes) => {
      expect(formatSize(bytes, 'Unknown size')).toBe('Unknown size');
    },
  );
});

describe('formatNumber', () => {
  it.each([
    [5000, 'en', '5,000'],
    [5000, 'ar', '٥٬٠٠٠'],
    [12, 'ar', '١٢'],
  ] as const)('%d in %s is %s', (n, lang, expected) => {
    expect(formatNumber(n, lang)).toBe(expected);
  });
});

describe('formatDate', () => {
  it.each([
    ['2024-01-15T10:30:00', 'en', '1/15/2024'],
    ['2024-01-15T10:30:00', 'ar', '١٥\u200f/١\u200f/٢٠٢٤'],
    ['2024-01-15', 'en', '1/15/2024'],
  ] as const)('%s in %s is %s', (value, lang, expected) => {
    expect(formatDate(value, lang, 'Unknown date')).toBe(expected);
  });

  it('shows the calendar date of the local time zone', () => {
    process.env.TZ = 'America/New_York';
    expect(formatDate('2024-01-15T02:00:00Z', 'en', '?')).toBe('1/14/2024');
    expect(formatDate('2024-01-15', 'en', '?')).toBe('1/15/2024');
    process.env.TZ = 'Asia/Tokyo';
    expect(formatDate('2024-01-15T20:00:00Z', 'en', '?')).toBe('1/16/2024');
  });

  it.each([undefined, null, '', '   ', 'not a date', '2024-02-30', 17])(
    '%s gives the fallback',
    (value) => {
      expect(formatDate(value, 'en', 'Unknown date')).toBe('Unknown date');
    },
  );
});

// Counts and list dates are written without Intl: they must read exactly as Intl writes them.
describe('counts and dates as the locale writes them', () => {
  it.each(['en', 'ar'] as const)('numbers in %s', (lang) => {
    const intl = new Intl.NumberFormat(localeFor(lang));
    for (const n of [0, -0, 7, 12, 999, 1000, 5000, 12345, 999999, 1234567, Number.MAX_SAFE_INTEGER, -3, 1.5]) {
      expect(formatNumber(n, lang), String(n)).toBe(intl.format(n));
    }
  });

  it.each(['en', 'ar'] as const)('dates in %s', (lang) => {
    const values = [
      '2024-01-15T10:30:00',
      '2024-12-31T23:59:59',
      '2024-03-10T02:30:00',
      '2024-10-27T01:30:00Z',
      '1970-01-01T00:00:00Z',
      '1500-06-01T12:00:00',
      '0099-06-15T12:00:00',
      '9999-12-31T12:00:00',
      '0000-06-15T12:00:00',
      '-000005-06-15T12:00:00',
    ];
    for (const tz of ['UTC', 'America/New_York', 'Asia/Tokyo', 'Europe/Berlin']) {
      process.env.TZ = tz;
      const intl = new Intl.DateTimeFormat(localeFor(lang));
      for (const value of values) {
        expect(formatDate(value, lang, '?'), `${value} in ${tz}`).toBe(intl.format(new Date(value)));
      }
    }
  });
});
