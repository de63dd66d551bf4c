const { test, expect } = require('@playwright/test');
test('The catalogue lists the stock', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the catalogue', async () => {
    await expect(page).toHaveURL(/\/$/);
    await expect(page.getByRole('heading', { name: 'Catalogue' })).toBeVisible();
  });
  await test.step('The stock figures come in', async () => {
    await page.waitForResponse((r) => r.url().includes('/api/stock.json') && r.status() === 200);
    await expect(page.getByText('left').first()).toBeVisible();
  });
});
