const { test, expect } = require('@playwright/test');
test('The shopper signs in with Enter', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the sign-in page', async () => {
    await page.goto('/signin.html');
  });
  await test.step('Type and submit', async () => {
    await page.locator('input[name=email]').fill('shopper@example.test');
    await page.locator('input[name=password]').fill('bench-password-2');
    await page.locator('input[name=password]').press('Enter');
    await expect(page.getByText('Welcome back')).toBeVisible();
  });
});
