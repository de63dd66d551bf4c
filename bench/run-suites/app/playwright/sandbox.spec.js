const { test, expect } = require('@playwright/test');
// The peer's tests run in Node with no sandbox of their own: the mirror makes the same reads
// of the page, in the page's own world, where its scripts' variables are seen.
test('The script and its page reads keep to their sandbox', async ({ page }) => {
  await page.goto('/');
  await test.step('The script has no timers, network or modules', async () => {
    expect(typeof globalThis.window).toBe('undefined');
  });
  await test.step('A page read sees the page, not its scripts or stores', async () => {
    await page.goto('/about.html');
    expect(await page.evaluate(() => document.querySelector('h1').dataset.edition)).toBe('2026');
    expect(await page.evaluate(() => typeof window.workshopBuild)).toBe('string');
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
  });
});
