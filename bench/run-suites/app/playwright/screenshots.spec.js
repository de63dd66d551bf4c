const { test, expect } = require('@playwright/test');
test('Named pictures of the catalogue and the basket', async ({ page }, testInfo) => {
  await page.goto('/');
  await test.step('Picture the catalogue', async () => {
    await expect(page.getByText('Chisel set')).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath('catalogue.png') });
    await page.screenshot({ path: testInfo.outputPath('catalogue-page.png'), fullPage: true });
  });
  await test.step('Picture the basket', async () => {
    await page.goto('/frames.html');
    await expect(page.getByText('The basket is empty')).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath('basket.png') });
  });
});
