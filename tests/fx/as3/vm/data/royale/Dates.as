// What the Date class serves a compiled program, traced from script initialisation so that it runs
// without a movie root: text forms in the zone the run is given, getters and setters through
// methods and properties, Date.UTC and Date.parse, invalid dates, and dates as text and numbers.
package {
import flash.display.Sprite;

public class Dates extends Sprite {
    public function Dates() {
    }
}
}

// Date's methods live in the AS3 namespace: untyped receivers reach them through the open namespaces.
use namespace AS3;

var epoch:* = new Date(0);
trace(epoch.toString());
trace(epoch.toDateString(), "|", epoch.toTimeString(), "|", epoch.toUTCString());
trace(epoch.getTimezoneOffset(), epoch.timezoneOffset, epoch.hours, epoch.getDay());
var d:* = new Date(2006, 3, 12, 15, 30, 17, 250);
trace(d, d.fullYear, d.month, d.date, d.day, d.hours, d.minutes, d.seconds, d.milliseconds);
trace(Date.parse(d.toString()) == d.time - 250, Date.parse(d.toUTCString()) == d.time - 250);
trace(Date.UTC(99, 11, 31), Date.UTC(275760, 8, 13), Date.UTC(275760, 8, 13, 0, 0, 0, 1));
trace(Date.parse("Thu Jan 1 00:00:00 GMT-0800 1970"), Date.parse("Jan 1 70 UTC"), Date.parse("January 1 1970"));
trace(Date.parse("1/2/2000 12:00 PM UTC"), Date.parse("Jan 1 1970 13:00 PM UTC"), Date.parse("-5 Jan 1 UTC"));
var u:* = new Date(Date.UTC(2024, 1, 29, 12, 34, 56, 789));
u.hoursUTC = 13;
trace(u.toUTCString(), u.millisecondsUTC);
trace(u.setUTCMonth(13), u.getUTCFullYear(), u.getUTCMonth(), Object(u).setUTCHours(1, 2, 3, 4, 5));
var bad:* = new Date(NaN);
trace(bad, bad.toUTCString(), bad.getFullYear(), bad.hoursUTC, bad.setFullYear(2000));
trace(bad.setTime(0), bad.fullYearUTC);
trace(new Date(99, 0).fullYear, new Date(-5, 0).fullYear, new Date("Jan 1 1970 UTC").time);
var later:* = new Date(2000, 0, 2), earlier:* = new Date(2000, 0, 1);
trace(typeof Date(), later - earlier, later > earlier, Date.prototype);
