const { test, expect } = require('@playwright/test');
test('The form goes away once signed in', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the sign-in page', async () => {
    await page.goto('/signin.html');
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
  });
  await test.step('Sign in', async () => {
    await page.locator('input[name=email]').fill('shopper@example.test');
    await page.getByRole('button', { name: 'Sign in' }).click();
  });
  await test.step('The form is gone', async () => {
    await expect(page.locator('form')).toBeHidden();
    await expect(page.getByText('Welcome back')).toBeVisible();
  });
});
