const { test, expect } = require('@playwright/test');
test('The shopper signs in with the button', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the sign-in page', async () => {
    await page.goto('/signin.html');
    await expect(page.getByText('Sign in').first()).toBeVisible();
  });
  await test.step('Fill in the form', async () => {
    await page.locator('input[name=email]').fill('shopper@example.test');
    await page.locator('input[name=password]').fill('bench-password-1');
    await page.getByRole('button', { name: 'Sign in' }).click();
  });
  await test.step('The shop welcomes the shopper', async () => {
    await expect(page.getByText('Welcome back')).toBeVisible();
  });
});
