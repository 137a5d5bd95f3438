import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  inlineScriptHashes,
  installBridge,
  launchBrowser,
  policyViolations,
  policyWithHashes,
  recordPolicyViolations,
  servePage,
  type BrowserHandle,
  type PageServer,
} from './harness';

describe('browser harness', () => {
  let server: PageServer;
  let chrome: BrowserHandle;
  beforeAll(async () => {
    server = await servePage();
    chrome = await launchBrowser();
  });
  afterAll(async () => {
    await chrome?.close();
    await server?.close();
  });

  it('appends hash sources to script-src only', () => {
    const html = '<script>a()</script><script src="/x.js"></script><script>\r\nb()\r\n</script>';
    const hashes = inlineScriptHashes(html);
    expect(hashes).toHaveLength(2);
    expect(hashes[1]).toBe(inlineScriptHashes('<script>\nb()\n</script>')[0]);
    expect(hashes[0]).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);
    const policy = policyWithHashes(hashes);
    expect(policy).toContain(`script-src 'self' 'unsafe-inline' ${hashes.join(' ')};`);
    expect(policy).toContain("style-src 'self' 'unsafe-inline';");
  });

  it('serves the built page under its policy, with unknown paths falling back, and a scripted bridge', async () => {
    const context = await chrome.browser.newContext();
    await recordPolicyViolations(context);
    const bridge = await installBridge(context, (command, args) => {
      if (command === 'fail') throw { code: 'nope' };
      return { command, args };
    });
    const page = await context.newPage();
    const response = await page.goto(`${server.origin}/settings`);
    expect(response?.headers()['content-type']).toMatch(/^text\/html/);
    expect(response?.headers()['content-security-policy']).toBe(server.policyFor('/index.html'));
    await page.locator('#root > *').first().waitFor();

    const answer = await page.evaluate(() =>
      (window as unknown as { __LARKSPIRE_BRIDGE__: { invoke(c: string, a: object): Promise<unknown> } })
        .__LARKSPIRE_BRIDGE__.invoke('echo', { x: 1 }),
    );
    expect(answer).toEqual({ command: 'echo', args: { x: 1 } });
    const failure = await page.evaluate(() =>
      (window as unknown as { __LARKSPIRE_BRIDGE__: { invoke(c: string, a: object): Promise<unknown> } })
        .__LARKSPIRE_BRIDGE__.invoke('fail', {})
        .catch((e: unknown) => ({ rejected: e })),
    );
    expect(failure).toEqual({ rejected: { code: 'nope' } });
    expect(bridge.calls.map((c) => c.command)).toContain('echo');

    // An inline script that the policy does not list must not run.
    await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true';
      document.body.append(s);
    });
    expect(await page.evaluate(() => (window as unknown as { __injected?: boolean }).__injected)).toBeUndefined();
    expect(await policyViolations(page)).toEqual([expect.stringMatching(/^script-src-elem/)]);
    await context.close();
  });
});
