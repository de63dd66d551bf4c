const { test, expect } = require('@playwright/test');
test('A member signs in with the saved credential', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the sign-in form', async () => {
    await page.goto('/signin.html');
  });
  await test.step('Sign in', async () => {
    await page.getByRole('textbox', { name: 'Email' }).fill('member@example.test');
    await page.locator('#password').fill(process.env.VELKOR_TEST_APP_MEMBER_PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect(page.getByText('Signed in as member@example.test')).toBeVisible();
  });
});
