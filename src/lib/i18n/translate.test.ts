import { describe, expect, it } from 'vitest';
import { interpolate, translatorFor } from './translate';

describe('interpolate', () => {
  it.each([
    ['without params the text stays as written', 'Showing {shown} emails', undefined, 'Showing {shown} emails'],
    ['an empty map keeps placeholders', 'Showing {shown} emails', {}, 'Showing {shown} emails'],
    ['replaces every occurrence', '{a}+{a}={b_2}', { a: 1, b_2: '2' }, '1+1=2'],
    ['a missing name stays with its braces', '{shown} of {total}', { shown: '3' }, '3 of {total}'],
    ['inserted values are not looked into', 'copied: {path}', { path: '{path}/x' }, 'copied: {path}/x'],
    ['replacement patterns in values stay literal', 'at {path}', { path: "$& $' $1" }, "at $& $' $1"],
    ['inherited members are not params', 'a {constructor} b', {}, 'a {constructor} b'],
    ['names are letters, digits, underscores only', '{a-b} {a b} {}', { 'a-b': 'x', 'a b': 'y', '': 'z' }, '{a-b} {a b} {}'],
    ['numbers are written plainly', '{n}', { n: 5000 }, '5000'],
  ])('%s', (_, text, params, expected) => {
    expect(interpolate(text, params)).toBe(expected);
  });
});

describe('translatorFor', () => {
  it('translates with params in each language', () => {
    expect(translatorFor('en')('list.showingOfTotal', { shown: '5', total: '9' })).toBe(
      'Showing 5 of 9 emails',
    );
    expect(translatorFor('ar')('detail.attachments', { count: '٣' })).toBe('المرفقات (٣)');
    expect(translatorFor('en')('list.showing')).toBe('Showing {shown} emails');
  });

  it('gives the same function for the same language', () => {
    expect(translatorFor('ar')).toBe(translatorFor('ar'));
    expect(translatorFor('ar')).not.toBe(translatorFor('en'));
  });
});
