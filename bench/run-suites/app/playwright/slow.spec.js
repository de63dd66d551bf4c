const { test, expect } = require('@playwright/test');
test('The monthly report loads slowly', async ({ page }) => {
  await page.goto('/');
  await test.step('Open the report', async () => {
    await page.goto('/slow.html');
    await expect(page.getByText('42 orders this month')).toBeVisible();
  });
  await test.step('Back to the catalogue', async () => {
    await page.getByRole('link', { name: 'Catalogue' }).click();
    await expect(page.getByText('Marking gauge')).toBeVisible();
  });
});
