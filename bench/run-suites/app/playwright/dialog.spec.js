const { test, expect } = require('@playwright/test');
test('A dismissed confirmation deletes nothing', async ({ page }) => {
  await page.goto('/');
  page.on('dialog', (dialog) => dialog.dismiss());
  await test.step('Open the saved lists', async () => {
    await page.goto('/dialog.html');
    await expect(page.getByRole('button', { name: 'Delete every list' })).toBeVisible();
  });
  await test.step('Dismiss the confirmation', async () => {
    await page.getByRole('button', { name: 'Delete every list' }).click();
    await expect(page.getByText('Nothing was deleted')).toBeVisible();
    await expect(page.getByText('Spring projects')).toBeVisible();
  });
});
