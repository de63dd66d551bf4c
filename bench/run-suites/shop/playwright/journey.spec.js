const { test, expect } = require('@playwright/test');
test('A shopper looks around and signs in', async ({ page }) => {
  await page.goto('/');
  await test.step('Look at the cart', async () => {
    await page.getByRole('link', { name: 'Cart' }).click();
    await expect(page.getByText('Your cart is empty')).toBeVisible();
  });
  await test.step('Back to the catalogue', async () => {
    await page.getByRole('link', { name: 'Back to the catalogue' }).click();
    await expect(page.getByText('Green teapot')).toBeVisible();
  });
  await test.step('Open the sign-in form', async () => {
    await page.getByRole('link', { name: 'Sign in' }).click();
    await expect(page.locator('input[name=email]')).toBeVisible();
  });
  await test.step('Sign in', async () => {
    await page.locator('input[name=email]').fill('shopper@example.test');
    await page.locator('input[name=password]').fill('bench-password-3');
    await page.locator('input[name=password]').press('Enter');
    await expect(page.getByText('Welcome back')).toBeVisible();
  });
});
