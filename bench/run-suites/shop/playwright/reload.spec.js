const { test, expect } = require('@playwright/test');
test('The catalogue survives a reload', async ({ page }) => {
  await page.goto('/');
  await test.step('Reload the catalogue', async () => {
    await page.reload();
    await expect(page.getByRole('heading', { name: 'Catalogue' })).toBeVisible();
    await expect(page.getByText('Blue mug')).toBeVisible();
  });
});
