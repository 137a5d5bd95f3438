import { describe, expect, it } from 'vitest';
import { ar } from './ar';
import { en } from './en';

const KEYS = `app.name lang.toggle.toArabic lang.toggle.toEnglish lang.toggle.title banner.offline
action.connect action.connectOutlook action.logout action.sync action.syncing action.open
action.copyPath action.retry connect.title connect.description connect.openingBrowser
connect.waitingHint connect.tooltip connect.required boot.starting boot.startingHint
search.placeholder folder.all folder.inbox folder.sent list.showing list.showingOfTotal
list.syncing list.empty list.noPreview list.hasAttachments detail.selectPrompt
detail.attachments detail.attachmentsHint detail.unknownDate detail.unknownSize
detail.htmlUnavailable error.apiNotReady error.apiOffline error.apiSidecarFailed error.timeout
error.loginFailed error.logoutFailed error.loadEmails error.search error.loadEmail error.sync
error.openAttachment error.http401 error.http403 error.http424 error.http429 error.http503
reason.outlook_session_expired reason.fetch_failed reason.no_new_mail sync.lastFailed
notice.pathCopied list.label list.showingOfMatches list.showingOfAboutMatches list.runAdded
list.runAddedOne search.clear detail.noSubject detail.to detail.cc`.split(/\s+/);

const placeholders = (text: string) => [...text.matchAll(/\{[A-Za-z0-9_]+\}/g)].map((m) => m[0]).sort();

describe('dictionary', () => {
  it('has the same 67 keys in both languages', () => {
    expect(KEYS).toHaveLength(67);
    expect(Object.keys(en).sort()).toEqual([...KEYS].sort());
    expect(Object.keys(ar).sort()).toEqual([...KEYS].sort());
  });

  it('keeps every placeholder and writes no Western digits in Arabic', () => {
    for (const key of KEYS as (keyof typeof en)[]) {
      expect(placeholders(ar[key]), key).toEqual(placeholders(en[key]));
      expect(ar[key], key).not.toMatch(/[0-9]/);
      expect(ar[key].trim(), key).not.toBe('');
    }
  });

  it.each([
    ['app.name', 'Larkspire Pro', 'Larkspire Pro'],
    ['lang.toggle.toArabic', 'العربية', 'العربية'],
    ['lang.toggle.toEnglish', 'English', 'English'],
    ['lang.toggle.title', 'Switch language', 'تغيير اللغة'],
    ['action.sync', 'Sync Now', 'مزامنة الآن'],
    ['boot.starting', 'Starting the Larkspire API…', 'جارٍ تشغيل خدمة Larkspire…'],
    [
      'boot.startingHint',
      'This may take up to 30 seconds on first launch',
      'قد يستغرق ذلك حتى ٣٠ ثانية عند أول تشغيل',
    ],
    [
      'banner.offline',
      'Offline Mode — viewing archived data only. Sync disabled.',
      'وضع بدون اتصال — عرض الأرشيف فقط، والمزامنة متوقفة.',
    ],
    ['list.showing', 'Showing {shown} emails', 'يُعرض {shown} رسالة'],
    ['list.showingOfTotal', 'Showing {shown} of {total} emails', 'يُعرض {shown} من {total} رسالة'],
    ['detail.attachments', 'Attachments ({count})', 'المرفقات ({count})'],
    ['notice.pathCopied', 'File path copied:\n{path}', 'تم نسخ مسار الملف:\n{path}'],
    [
      'reason.outlook_session_expired',
      'Your Outlook session has expired. Click Sync Now and sign in again to resume archiving.',
      'انتهت جلسة Outlook. اضغط «مزامنة الآن» وسجّل الدخول مرة أخرى لتستأنف الأرشفة.',
    ],
  ] as const)('%s reads exactly as quoted', (key, english, arabic) => {
    expect(en[key]).toBe(english);
    expect(ar[key]).toBe(arabic);
  });

  it('keeps the product, Outlook and Chromium in Latin letters in Arabic', () => {
    for (const key of KEYS as (keyof typeof en)[]) {
      for (const name of ['Larkspire', 'Outlook', 'Chromium']) {
        if (en[key].includes(name)) expect(ar[key], key).toContain(name);
      }
    }
  });
});
