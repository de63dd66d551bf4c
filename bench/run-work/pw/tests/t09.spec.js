const { test, expect } = require('@playwright/test');
test('Catalogue 09', async ({ page }, info) => {
  await test.step('open', async () => {
    await page.goto('http://127.0.0.1:41819/');
    await expect(page).toHaveURL(/\/$/);
    await page.screenshot({ path: info.outputPath('01-open.png') });
  });
  await test.step('stock', async () => {
    await page.waitForResponse(r => r.url().includes('/api/stock.json') && r.status() === 200);
    await page.screenshot({ path: info.outputPath('02-stock.png') });
  });
});
