const { test, expect } = require('@playwright/test');
test("An order is sent by the form's fetch", async ({ page }) => {
  await page.goto('/');
  await test.step('Open the order form', async () => {
    await page.goto('/order.html');
  });
  await test.step("Fill the form and send it with Enter", async () => {
    await page.getByRole('textbox', { name: 'Tool' }).fill('Hand plane');
    await page.locator('#quantity').fill('2');
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/order') && r.request().method() === 'POST');
    await page.keyboard.press('Enter');
    expect((await answered).status()).toBe(200);
    await expect(page.getByText('2 × Hand plane')).toBeVisible();
  });
});
