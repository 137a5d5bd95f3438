// A private D-Bus session bus for one throw-away home, so that a host started in a test or a
// benchmark never finds a bus that another run left behind (GLib autolaunches one through
// X11 when dbus-x11 is installed and no address is set, and records it on the display; its
// accessibility bus then points into a home that is removed later, and every later web view
// on that display fails to start). The bus lives exactly as long as the home that asked for
// it; `noSessionBus` is the explicit "no bus", which also rules autolaunch out.
import { spawn } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

export const noSessionBus = 'disabled:';

const running = new Set();
process.on('exit', () => {
  for (const pid of running) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

// A session bus that starts no services: nothing it could activate (the accessibility bus
// launcher, a key ring) runs on a test's behalf, or waits on a busy machine while a window
// is being made. Tests that need a service start it themselves.
const config = (socket) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

/** Starts a session `dbus-daemon` with its socket below `dir`; resolves once it listens. */
export async function startSessionBus(env, dir) {
  await mkdir(dir, { recursive: true, mode: 0o700 });
  const socket = path.join(dir, 'session-bus');
  const configFile = path.join(dir, 'session-bus.conf');
  await writeFile(configFile, config(socket));
  // Its own process group, so that stopping it ends everything it started.
  const child = spawn(
    'dbus-daemon',
    [`--config-file=${configFile}`, '--nofork', '--nopidfile', '--print-address=1'],
    { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  running.add(child.pid);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  void exited.then(() => running.delete(child.pid));
  const address = await new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    child.stderr.setEncoding('utf8').on('data', (chunk) => (err += chunk));
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`dbus-daemon ended (${code}) before listening: ${err}`)));
  });
  return {
    address,
    stop: async () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        return;
      }
      await exited;
    },
  };
}
