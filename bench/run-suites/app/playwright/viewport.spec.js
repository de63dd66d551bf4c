const { test, expect } = require('@playwright/test');
test.use({ viewport: { width: 480, height: 800 } });
test('On a narrow screen the menu opens the links', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the narrow layout', async () => {
    await page.goto('/narrow.html');
    await expect(page.getByText('Narrow layout')).toBeVisible();
    await expect(page.getByRole('link', { name: 'Order' })).toBeHidden();
  });
  await test.step('Open the menu and follow a link', async () => {
    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('link', { name: 'Order' }).click();
    await expect(page).toHaveURL(/\/order\.html/);
  });
});
