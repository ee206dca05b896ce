import unittest

from harness import Session, wait_until
from webdriver import WebDriver


class AutomationTest(unittest.TestCase):
    def test_webdriver_drives_the_page_and_its_session_ends_cleanly(self):
        with Session() as s:
            s.site.page("index.html", "<html><body><p id=hello>hello</p></body></html>")
            driver = WebDriver(s)
            app = s.launch(**driver.app_env())
            wid = s.wait_for_window()
            driver.start()
            wait_until(lambda: driver.execute("return document.readyState") == "complete", 20,
                       what="the page")
            self.assertEqual(driver.execute("return document.getElementById('hello').textContent"), "hello")
            self.assertEqual(driver.execute("return location.href"), "https://www.pellmarrow.com/?app=social")
            self.assertEqual(driver.end(), 200)
            self.assertTrue(app.running())
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
