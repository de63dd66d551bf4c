const { test, expect } = require('@playwright/test');
test('The cart link opens the empty cart', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the cart', async () => {
    await page.getByRole('link', { name: 'Cart' }).click();
    await expect(page).toHaveURL(/\/cart\.html/);
  });
  await test.step('The cart is empty', async () => {
    await expect(page.getByText('Your cart is empty')).toBeVisible();
  });
});
