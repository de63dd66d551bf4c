const { test, expect } = require('@playwright/test');
test('The sign-in link opens the form', async ({ page }) => {
  await page.goto('/');
  await test.step('Follow the sign-in link', async () => {
    await page.getByRole('link', { name: 'Sign in' }).click();
    await expect(page.getByRole('heading', { name: 'Sign in' })).toBeVisible();
    await expect(page.locator('input[name=password]')).toBeVisible();
  });
});
