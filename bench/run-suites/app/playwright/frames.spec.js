const { test, expect } = require('@playwright/test');
test('Tools go from a shelf in a frame to the basket', async ({ page }) => {
  await page.goto('/');
  const shelf = page.frameLocator('iframe[title=Shelf]');
  await test.step('Open the basket', async () => {
    await page.goto('/frames.html');
    await expect(page.getByText('The basket is empty')).toBeVisible();
  });
  await test.step('Add a plane from the shelf', async () => {
    await shelf.getByRole('button', { name: 'Add Hand plane' }).click();
    await expect(page.getByText('1 in the basket: Hand plane')).toBeVisible();
  });
  await test.step('Add the chisels', async () => {
    await shelf.getByRole('button', { name: 'Add Chisel set' }).click();
    await expect(page.getByText('2 in the basket: Hand plane, Chisel set')).toBeVisible();
  });
});
