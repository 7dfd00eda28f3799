// Drives the station's page in Debian's chromium, headless, through
// playwright-core: loads it, checks that the waterfall moves, waits for a
// CQ in band activity, answers it with a click, waits for the contact in
// the Log section, opens a second browser on the page (it sees the same
// log), takes a screenshot, calls CQ and presses Halt while it is on the
// air. Prints what it saw as one
// JSON object; every wait is bounded.
//
//   node page_driver.mjs URL SCREENSHOT CQ_MESSAGE PARTNER
import { createRequire } from "node:module";
import path from "node:path";

// From the test build's node_modules (NODE_PATH), which ES modules do not
// search by themselves.
const require = createRequire(path.join(process.env.NODE_PATH || ".", "noop.js"));
const { chromium } = require("playwright-core");

const [url, screenshot, cqMessage, partner] = process.argv.slice(2);
const seen = { consoleErrors: [], failedRequests: [], steps: [] };
const step = (name) => seen.steps.push({ name, at: Date.now() / 1000 });

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--headless=new"],
});
try {
  const watch = (page) => {
    page.on("console", (m) => { if (m.type() === "error") seen.consoleErrors.push(m.text()); });
    page.on("pageerror", (e) => seen.consoleErrors.push(String(e)));
    page.on("requestfailed", (r) => seen.failedRequests.push(`${r.url()} ${r.failure()?.errorText}`));
    page.on("response", (r) => { if (r.status() >= 400) seen.failedRequests.push(`${r.url()} ${r.status()}`); });
  };
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  watch(page);
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("link").textContent === "connected", null, { timeout: 10000 });
  step("connected");
  const picture = () => page.evaluate(() => {
    const c = document.getElementById("waterfall");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let k = 0; k < d.length; k += 97) sum = (sum * 31 + d[k]) % 1000000007;
    return sum;
  });
  const before = await picture();
  await page.waitForTimeout(1500);
  seen.waterfallMoved = (await picture()) !== before;
  const row = page.locator(`#decodes tr[data-message="${cqMessage}"]`).first();
  await row.waitFor({ timeout: 40000 });
  seen.cqShownAt = Date.now() / 1000;
  seen.cqPeriod = await row.getAttribute("data-time");
  seen.cqMarks = await row.locator("td.marks").textContent();
  step("cq shown");
  await row.click();
  step("answered");
  const contact = page.locator("#log #contacts tr", { hasText: partner }).first();
  await contact.waitFor({ timeout: 120000 });
  step("logged");
  seen.logRow = await contact.textContent();
  seen.logHeading = await page.locator("section#log h2").textContent();
  // A second browser, or this one reloaded, sees the same.
  const second = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  watch(second);
  await second.goto(url);
  await second.locator("#log #contacts tr", { hasText: partner }).first().waitFor({ timeout: 10000 });
  seen.secondSeesLog = true;
  await second.close();
  await page.waitForTimeout(1000);
  await page.screenshot({ path: screenshot, fullPage: true });
  // CQ from the page, and Halt while it is on the air.
  await page.locator("#cq").click();
  await page.waitForFunction(() => document.getElementById("ptt").textContent === "PTT ON", null, { timeout: 20000 });
  step("keyed");
  await page.locator("#halt").click();
  step("halt pressed");
  await page.waitForFunction(() => document.getElementById("ptt").textContent === "PTT off", null, { timeout: 5000 });
  step("released");
  await page.waitForFunction(() => document.getElementById("exchange").textContent.startsWith("idle"), null,
                             { timeout: 5000 });
} catch (error) {
  seen.error = String(error);
} finally {
  await browser.close();
  console.log(JSON.stringify(seen));
}
