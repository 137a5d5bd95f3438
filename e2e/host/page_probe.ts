// Reading and working the page of the real host as a user would: rows, count line, tabs,
// the reading pane, and the clicks and keys on them.
import type { WebDriverSession } from './webdriver';

export interface ListView {
  subjects: string[];
  count: string;
  syncing: boolean;
  syncButton: { text: string; disabled: boolean; title: string };
  banners: Record<string, string>;
}

/** The left pane as the user reads it. */
export function listView(page: WebDriverSession): Promise<ListView> {
  return page.execute<ListView>(`
    const rows = [...document.querySelectorAll('[data-pane="list"] [role="listitem"]')];
    const countLine = document.querySelector('[role="tablist"]').nextElementSibling;
    const buttons = [...document.querySelectorAll('[data-pane="list"] h1 + div > button')];
    const sync = buttons[buttons.length - 1];
    return {
      subjects: rows.map((row) => row.querySelectorAll('span[dir="auto"]')[1].textContent),
      count: countLine.firstElementChild.textContent,
      syncing: countLine.querySelector('[data-mark="syncing"]') !== null,
      syncButton: { text: sync.textContent, disabled: sync.disabled, title: sync.title },
      banners: Object.fromEntries(
        [...document.querySelectorAll('[data-banner]')].map((b) => [b.dataset.banner, b.textContent])),
    };`);
}

/** Waits until the list shows exactly these subjects (in any order) and no sync is pending. */
export async function waitForRows(page: WebDriverSession, subjects: string[], timeoutMs = 30000) {
  const wanted = JSON.stringify([...subjects].sort());
  const waited = page.waitFor(
    `const rows = [...document.querySelectorAll('[data-pane="list"] [role="listitem"]')]
       .map((row) => row.querySelectorAll('span[dir="auto"]')[1].textContent).sort();
     const countLine = document.querySelector('[role="tablist"]')?.nextElementSibling;
     return JSON.stringify(rows) === ${JSON.stringify(wanted)} && !countLine?.querySelector('[data-mark="syncing"]') ? true : null;`,
    timeoutMs,
  );
  await waited.catch(async () => {
    throw new Error(`the list did not come to ${wanted}; it shows ${JSON.stringify(await listView(page))}`);
  });
}

/** Waits until the count line shows the syncing mark. */
export async function waitForSyncMark(page: WebDriverSession) {
  await page.waitFor(`return document.querySelector('[data-mark="syncing"]') ? true : null;`);
}

export async function clickRow(page: WebDriverSession, subject: string) {
  const xpath = `//div[@role="listitem"][.//span[normalize-space()=${JSON.stringify(subject)}]]`;
  await page.click(await page.findElement(xpath, 'xpath'));
  await page.waitFor(
    `return document.querySelector('[data-pane="reading"] h2')?.textContent === ${JSON.stringify(subject)} ? true : null;`,
  );
}

export async function clickTab(page: WebDriverSession, label: string) {
  await page.click(await page.findElement(`//button[@role="tab"][normalize-space()=${JSON.stringify(label)}]`, 'xpath'));
}

/** Types into the search box and presses Enter; an empty text clears the box first. */
export async function search(page: WebDriverSession, text: string) {
  const box = await page.findElement('form[role="search"] input');
  const current = await page.execute<string>(`return document.querySelector('form[role="search"] input').value;`);
  await page.sendKeys(box, '\uE003'.repeat(current.length) + text + '\uE007');
}
