const { test, expect } = require('@playwright/test');
test('The cart leads back to the catalogue', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the cart', async () => {
    await page.goto('/cart.html');
    await expect(page.getByRole('heading', { name: 'Your cart' })).toBeVisible();
  });
  await test.step('Back to the catalogue', async () => {
    await page.getByRole('link', { name: 'Back to the catalogue' }).click();
    await expect(page).toHaveURL(/\/index\.html/);
    await expect(page.getByRole('heading', { name: 'Catalogue' })).toBeVisible();
  });
});
