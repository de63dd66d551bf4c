const { test, expect } = require('@playwright/test');
test('Going back returns to the catalogue', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the cart', async () => {
    await page.goto('/cart.html');
    await expect(page).toHaveURL(/\/cart\.html/);
  });
  await test.step('Go back', async () => {
    await page.goBack();
    await expect(page.getByRole('heading', { name: 'Catalogue' })).toBeVisible();
  });
});
