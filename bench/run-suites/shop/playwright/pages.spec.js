const { test, expect } = require('@playwright/test');
test('Each page of the shop opens', async ({ page }) => {
  await page.goto('/');
  await test.step('The cart', async () => {
    await page.goto('/cart.html');
    await expect(page.getByText('Your cart is empty')).toBeVisible();
  });
  await test.step('The sign-in page', async () => {
    await page.goto('/signin.html');
    await expect(page.getByRole('heading', { name: 'Sign in' })).toBeVisible();
  });
  await test.step('The catalogue', async () => {
    await page.goto('/');
    await expect(page.getByText('Blue mug')).toBeVisible();
  });
});
