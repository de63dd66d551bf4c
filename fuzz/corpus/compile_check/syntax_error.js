const list = [1, 2, 3;
await velkor.step("never", async () => {});
