# sleepday.csv: the example's synthetic examples/sleep.csv with the day repeated as a second
# variable, day, to serve as the CLASS variable of a REPEATED statement next to the numeric days.
# Run in this folder: Rscript sleepday.R   (base R)
d <- read.csv("../../../examples/sleep.csv", colClasses = "character")
d$day <- d$days
write.csv(d, "sleepday.csv", row.names = FALSE, quote = FALSE)
