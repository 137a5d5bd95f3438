// The Debian package as a user gets it: Debian's checker on it, then installed, started
// as an ordinary user and removed again (install-and-start.sh holds the steps).
import { execFile } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { packageDir } from '../fixtures/build';

const run = promisify(execFile);
const script = path.join(path.dirname(new URL(import.meta.url).pathname), 'install-and-start.sh');

function builtPackage(): string {
  const debs = readdirSync(packageDir).filter((name) => name.endsWith('.deb'));
  if (debs.length !== 1) throw new Error(`expected one .deb in ${packageDir} (make package), found ${debs}`);
  return path.join(packageDir, debs[0]);
}

const isRoot = process.getuid?.() === 0;

describe('Debian package', () => {
  it('passes lintian without errors or warnings', async () => {
    // lintian warns when run as root; an ordinary user reads the package just as well.
    const asUser = isRoot ? ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', '--'] : [];
    const [cmd, ...args] = [...asUser, 'lintian', '--fail-on', 'error,warning', builtPackage()];
    const result = await run(cmd, args, { env: { ...process.env, HOME: '/tmp' } }).catch((e) => e);
    expect(`${result.stdout}${result.stderr}`.trim()).toBe('');
    expect(result.code ?? 0).toBe(0);
  });

  it.skipIf(!isRoot)('installs, starts for an ordinary user with its sidecar, and removes', async () => {
    const { stdout } = await run(script, [builtPackage()], { timeout: 600_000 });
    expect(stdout).toContain('package test: passed');
  }, 900_000);
});
