import { afterEach, describe, expect, it } from 'vitest';
import { formatDate, formatNumber, formatSize } from './format';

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
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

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
